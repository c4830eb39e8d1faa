#pragma once
// Screen capture: one PNG per display with the program's own windows painted over and every
// display that shows an off-limits application refused.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "perception/displays.h"
#include "perception/downscale.h"
#include "perception/windows.h"
#include "platform/windowing/windowing.h"

namespace corvu::perception {

inline constexpr std::uint32_t kMaxImageSide = 1568;
inline constexpr std::uint8_t kMaskGrey = 0x1A;

// R, G, B, 255 bytes, rows top to bottom; possibly the capture surface's own memory, lent, and
// then possibly still in the window system's order (`order`), converted by the pass that reads it
// next (the downscale or the PNG rows).
struct CapturedPixels {
  windowing::PixelBuffer rgba;
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  PixelOrder order = PixelOrder::rgba;
};

struct CapturedFrame {
  std::uint64_t monitor = 0;
  std::string label;
  std::optional<std::string> png_base64;
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  std::optional<std::string> refused;
};

struct CaptureResult {
  std::vector<CapturedFrame> displays;
  std::string png_base64;
  std::uint64_t width = 0;
  std::uint64_t height = 0;
};

// Copies one display rectangle as RGBA. Sentences for every way the window system refuses.
Result<CapturedPixels> capture_display(const Desktop& desktop, const Bounds& bounds);

// Paints every rectangle (display-relative, possibly beyond its edges) opaque #1A1A1A.
// `display_w` and `display_h` give the display's size, to scale rectangles to the image.
void mask_rects(CapturedPixels& image, const std::vector<Bounds>& rects, double display_w, double display_h);
// Shrinks the image so its longer side is at most 1568 pixels (box average); the result is RGBA.
void scale_to_limit(CapturedPixels& image);
// The size scale_to_limit would give.
std::pair<std::uint64_t, std::uint64_t> scaled_size(std::uint64_t width, std::uint64_t height);

// The whole capture; blocking. `monitor` absent or blank: every display.
Result<CaptureResult> capture_screen_blocking(const Desktop& desktop, const std::optional<std::string>& monitor);

OrderedJson to_json(const CapturedFrame& frame);
OrderedJson to_json(const CaptureResult& result);
// The same records, moving the images into the reply instead of copying them.
OrderedJson to_json(CapturedFrame&& frame);
OrderedJson to_json(CaptureResult&& result);

}  // namespace corvu::perception
