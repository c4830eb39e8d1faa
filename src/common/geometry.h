#pragma once
// The one rectangle of the window system's pixels: monitors, window frames and surfaces, capture
// areas and the extent that absolute input coordinates span, in root (desktop) pixels.

namespace corvu {

struct PixelRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const PixelRect&) const = default;
};

}  // namespace corvu
