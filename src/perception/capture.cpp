/*
 * Turns the connected displays into PNG images, one frame per display, after judging every listed
 * window by the block-list. A capture takes one list of windows, derives a safety record for each,
 * and stops altogether when a window that matters has no known position. Each display is then
 * either refused with a sentence or copied, painted over where the program's own windows lie,
 * shrunk and encoded, in that order. One frame is finally chosen as the top-level image, and the
 * to_json overloads write the reply.
 */
#include "perception/capture.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "common/utf8.h"
#include "perception/downscale.h"
#include "perception/png_encoder.h"
#include "perception/text.h"
#include "permissions/blocklist.h"
#include "platform/windowing/windowing.h"

namespace corvu::perception {
namespace {

constexpr const char* kMapUnreadable =
    "The screen's window map could not be read just now, so nothing was captured. Try again in a moment.";
constexpr const char* kOwnUnknown =
    "Corvu OS could not verify where its own window is, so nothing was captured. Try again in a moment.";

// Half away from zero, clamped to 32 bits; a non-number becomes 0.
int round_clamp(double v) {
  // Converting NaN or an out-of-range double to int is undefined in C++, so both are settled
  // before the cast. 1279.5 gives 1280, -0.5 gives -1 and 3e9 gives 2147483647.
  if (std::isnan(v)) return 0;
  double r = std::round(v);
  if (r < double(std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
  if (r > double(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
  return static_cast<int>(r);
}

// What the safety rules know of one window.
struct WindowSafety {
  // Points into the vector given to assess, which must outlive the records and not be resized
  // meanwhile.
  const TopLevelWindow* window = nullptr;
  bool own = false;
  bool identified = false;  // by its executable or, failing that, by its window class
  bool blocked = false;
  std::string name;  // for people: the application's name, else the window's title or class
};

// Gives one record per window, in the order received. The executable's identity is preferred, and
// the window class is consulted only when there is none.
std::vector<WindowSafety> assess(const std::vector<TopLevelWindow>& windows, const std::vector<RunningApp>& apps) {
  auto own_pids = own_app_pids(apps, own_process_id());
  auto own_windows = own_window_ids();
  std::vector<WindowSafety> out;
  out.reserve(windows.size());
  for (const auto& w : windows) {
    WindowSafety s;
    s.window = &w;
    // Either a matching process or a matching window id makes a window the program's own. Pid 0 is
    // kept out of the process comparison because it stands for no known owner.
    s.own = (w.pid != 0 && std::find(own_pids.begin(), own_pids.end(), w.pid) != own_pids.end()) ||
            std::find(own_windows.begin(), own_windows.end(), w.hwnd) != own_windows.end();
    auto app =
        std::find_if(apps.begin(), apps.end(), [&](const RunningApp& a) { return w.pid != 0 && a.pid == w.pid; });
    if (app != apps.end()) s.name = app->name;
    if (app != apps.end() && app->bundle_id) {
      s.identified = true;
      s.blocked = permissions::is_blocklisted_app(*app->bundle_id);
    } else if (!w.wm_instance.empty() || !w.wm_class.empty()) {
      // The executable could not be read (another user's process, or a window without an
      // owner): the window's class names the program for the block-list.
      s.identified = true;
      // One match among the two class strings is enough to block. Empty strings are never put to
      // the block-list.
      s.blocked = (!w.wm_instance.empty() && permissions::is_blocklisted_app(w.wm_instance)) ||
                  (!w.wm_class.empty() && permissions::is_blocklisted_app(w.wm_class));
      if (s.name.empty()) s.name = !w.title.empty() ? w.title : !w.wm_class.empty() ? w.wm_class : w.wm_instance;
    }
    // Reached without a name when neither application nor class supplied one; the refusal
    // sentences need some text to show.
    if (s.name.empty()) s.name = !w.title.empty() ? w.title : "an unidentified app";
    out.push_back(std::move(s));
  }
  return out;
}

std::string refused_on_display(const std::string& name) {
  return "Not captured \u2014 " + name +
         " is visible on this display and is off limits (terminals, Windows Settings, the credential prompts and "
         "password managers are never photographed).";
}

std::string unidentified_on_display(const std::string& name) {
  return "Not captured \u2014 " + name +
         " is visible on this display and could not be identified, so the display was not photographed.";
}

}  // namespace

Result<CapturedPixels> capture_display(const Desktop& desktop, const Bounds& bounds) {
  // Rounding precedes the size check: a width of 0.4 becomes 0 and is refused, while 0.5 becomes
  // 1. A NaN size also ends up as 0.
  int w = round_clamp(bounds.w), h = round_clamp(bounds.h);
  if (w <= 0 || h <= 0) return Error("That display has no size to capture.");
  windowing::PixelRect rect{round_clamp(bounds.x), round_clamp(bounds.y), w, h};
  auto pixels = desktop.screen->capture(rect);
  if (!pixels) return std::move(pixels).error();
  // The pixels are passed on unconverted, so the order must travel with them for later readers.
  return CapturedPixels{std::move(pixels->rgba), pixels->width, pixels->height,
                        pixels->bgrx ? PixelOrder::bgrx : PixelOrder::rgba};
}

// The grey is the same bytes in either pixel order, and the fourth byte 0xFF is the alpha of one
// and an unused byte the conversion sets to 0xFF anyway: masking needs no conversion.
void mask_rects(CapturedPixels& image, const std::vector<Bounds>& rects, double display_w, double display_h) {
  if (rects.empty() || image.width == 0 || image.height == 0) return;
  // Rectangles come in display units, the image in pixels. A 3840-pixel image of a 1920-wide
  // display gives a factor of 2, so x 100 and width 50 paint columns 200 to 299.
  const double sx = display_w > 0 ? double(image.width) / display_w : 1.0;
  const double sy = display_h > 0 ? double(image.height) / display_h : 1.0;
  auto to_u64 = [](double v) -> std::uint64_t {
    // Written as a negated comparison so that NaN lands here along with zero and negatives.
    if (!(v > 0)) return 0;
    // The literal rounds to 2^64 as a double, one past the largest 64-bit value, so equality must
    // saturate too.
    if (v >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(v);
  };
  // A wrapped sum would put the end before the start and leave the rectangle unpainted; saturating
  // lets the clamp to the image edge work.
  auto sat_add = [](std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
  };
  for (const auto& r : rects) {
    std::uint64_t x0 = to_u64(std::floor(r.x * sx));
    std::uint64_t y0 = to_u64(std::floor(r.y * sy));
    std::uint64_t pw = to_u64(std::ceil(r.w * sx));
    std::uint64_t ph = to_u64(std::ceil(r.h * sy));
    std::uint64_t x1 = std::min(sat_add(x0, pw), image.width);
    std::uint64_t y1 = std::min(sat_add(y0, ph), image.height);
    if (x0 >= x1 || y0 >= y1) continue;
    for (std::uint64_t y = y0; y < y1; ++y) {
      // Rows are taken as tightly packed, four bytes per pixel with no padding between them.
      std::uint8_t* p = image.rgba.data() + (y * image.width + x0) * 4;
      for (std::uint64_t x = x0; x < x1; ++x, p += 4) {
        p[0] = kMaskGrey;
        p[1] = kMaskGrey;
        p[2] = kMaskGrey;
        p[3] = 0xFF;
      }
    }
  }
}

std::pair<std::uint64_t, std::uint64_t> scaled_size(std::uint64_t width, std::uint64_t height) {
  std::uint64_t longer = std::max(width, height);
  if (width == 0 || height == 0 || longer <= kMaxImageSide) return {width, height};
  // Both sides use one factor, which keeps the proportions: 3840 by 2160 gives 1568 by 882.
  double f = double(kMaxImageSide) / double(longer);
  auto side = [&](std::uint64_t v) {
    // A very thin image must not lose a side: 10000 by 2 would round to a height of 0, and gets 1
    // instead.
    return std::max<std::uint64_t>(1, static_cast<std::uint64_t>(std::round(double(v) * f)));
  };
  return {side(width), side(height)};
}

void scale_to_limit(CapturedPixels& image) {
  const std::uint64_t W = image.width, H = image.height;
  auto [W2, H2] = scaled_size(W, H);
  // An image already within the limit is left untouched, its byte order included, so callers must
  // still honour `order` afterwards.
  if (W2 == W && H2 == H) return;
  std::vector<std::uint8_t> out(W2 * H2 * 4);
  box_downscale(image.rgba.data(), W * 4, W, H, image.order, out.data(), W2, H2);
  image.rgba = std::move(out);
  // Must change together with the buffer, or the encoder would swap red and blue.
  image.order = PixelOrder::rgba;
  image.width = W2;
  image.height = H2;
}

// Doubt about the window map ends the whole call with an error. A refusal or failed copy belongs
// to its display alone and is stored in the frame, so the others still proceed; a failed PNG
// encoding ends the call.
Result<CaptureResult> capture_screen_blocking(const Desktop& desktop, const std::optional<std::string>& monitor) {
  auto displays = list_displays(desktop);
  if (displays.empty()) return Error("No displays could be enumerated.");
  std::string wanted = monitor ? std::string(utf8::trim(*monitor)) : std::string();
  if (!wanted.empty()) {
    CORVU_TRY(auto number, resolve_monitor(wanted, displays));
    std::vector<DisplayInfo> kept;
    // The kept display retains its number and label from the full list, so monitor 2 stays monitor
    // 2 when it is the only one.
    for (auto& d : displays)
      if (d.monitor == number) kept.push_back(std::move(d));
    displays = std::move(kept);
  }

  // One enumeration serves the windows and the applications, so every window is judged against
  // the application list of the same moment.
  auto windows = list_windows_including_unowned(desktop);
  auto apps = running_apps_from(desktop, windows);
  // A desktop with no application window is a valid map; an empty one is unreadable only while
  // the program's own windows exist and so should be on it.
  if (windows.empty() && !own_window_ids().empty()) return Error(kMapUnreadable);
  auto safety = assess(windows, apps);

  // Runs over every window even when one monitor was requested, since a window without a position
  // could be on any display. Minimized windows are passed over, and the program's own are handled
  // by the next loop.
  for (const auto& s : safety) {
    if (s.own || s.window->bounds || s.window->minimized) continue;
    if (s.blocked || !s.identified)
      return Error("Not captured \u2014 " + s.name +
                   " is off limits and has a window whose position could not be verified, so no display was "
                   "photographed.");
  }
  std::vector<Bounds> own_rects;
  for (const auto& s : safety) {
    if (!s.own || s.window->minimized) continue;
    // Without a rectangle the window could not be painted over.
    if (!s.window->bounds) return Error(kOwnUnknown);
    own_rects.push_back(*s.window->bounds);
  }

  CaptureResult result;
  for (const auto& d : displays) {
    CapturedFrame frame{d.monitor, d.label, std::nullopt, 0, 0, std::nullopt};
    for (const auto& s : safety) {
      // Windows that only touch the display's edge have an overlap of 0 and do not count. The
      // first offending window in list order supplies the sentence.
      if (s.own || !s.window->bounds || !(overlap_area(*s.window->bounds, d.bounds) > 0)) continue;
      if (s.blocked) {
        frame.refused = refused_on_display(s.name);
        break;
      }
      if (!s.identified) {
        frame.refused = unidentified_on_display(s.name);
        break;
      }
    }
    // Decided before any pixel of this display is copied.
    if (frame.refused) {
      result.displays.push_back(std::move(frame));
      continue;
    }
    auto pixels = capture_display(desktop, d.bounds);
    if (!pixels) {
      frame.refused = pixels.error().message;
      result.displays.push_back(std::move(frame));
      continue;
    }
    std::vector<Bounds> rel;
    // Window positions are desktop coordinates: on a display starting at x 1920, a window at 2000
    // is moved to 80.
    for (const auto& r : own_rects)
      if (overlap_area(r, d.bounds) > 0) rel.push_back(Bounds{r.x - d.bounds.x, r.y - d.bounds.y, r.w, r.h});
    // Painting precedes shrinking, so the box average at a rectangle's border blends in grey
    // rather than the window's content.
    mask_rects(*pixels, rel, d.bounds.w, d.bounds.h);
    scale_to_limit(*pixels);
    CORVU_TRY(auto png, encode_png_rgba(pixels->rgba, static_cast<std::uint32_t>(pixels->width),
                                        static_cast<std::uint32_t>(pixels->height), pixels->order));
    frame.png_base64 = base64_encode(png);
    frame.width = pixels->width;
    frame.height = pixels->height;
    result.displays.push_back(std::move(frame));
  }

  const CapturedFrame* chosen = nullptr;
  // Indexes match because every path through the loop above adds exactly one frame per display.
  // The primary display wins if it has an image, else the first frame that has one.
  for (std::size_t i = 0; i < displays.size(); ++i)
    if (displays[i].primary) {
      if (result.displays[i].png_base64) chosen = &result.displays[i];
      break;
    }
  if (!chosen)
    for (const auto& f : result.displays)
      if (f.png_base64) {
        chosen = &f;
        break;
      }
  if (!chosen) {
    if (result.displays.empty()) return Error("No display could be captured.");
    // Dereferencing is valid here: a frame without an image has had `refused` set.
    return Error(*result.displays.front().refused);
  }
  // Copied rather than moved, because the frame in the list keeps its image too.
  result.png_base64 = *chosen->png_base64;
  result.width = chosen->width;
  result.height = chosen->height;
  return result;
}

OrderedJson to_json(const CapturedFrame& f) {
  OrderedJson j = OrderedJson::object();
  j["monitor"] = f.monitor;
  j["label"] = f.label;
  if (f.png_base64) j["png_base64"] = *f.png_base64;
  // Sizes are written for refused frames as well, as 0, while the image and refusal keys appear
  // only when set.
  j["width"] = f.width;
  j["height"] = f.height;
  if (f.refused) j["refused"] = *f.refused;
  return j;
}

OrderedJson to_json(const CaptureResult& r) {
  OrderedJson j = OrderedJson::object();
  OrderedJson displays = OrderedJson::array();
  for (const auto& f : r.displays) displays.push_back(to_json(f));
  j["displays"] = std::move(displays);
  j["png_base64"] = r.png_base64;
  j["width"] = r.width;
  j["height"] = r.height;
  return j;
}

OrderedJson to_json(CapturedFrame&& f) {
  OrderedJson j = OrderedJson::object();
  j["monitor"] = f.monitor;
  j["label"] = std::move(f.label);
  if (f.png_base64) j["png_base64"] = std::move(*f.png_base64);
  j["width"] = f.width;
  j["height"] = f.height;
  if (f.refused) j["refused"] = std::move(*f.refused);
  return j;
}

OrderedJson to_json(CaptureResult&& r) {
  OrderedJson j = OrderedJson::object();
  OrderedJson displays = OrderedJson::array();
  // The named reference is an lvalue, so std::move is needed to select the moving overload; the
  // source records are spent afterwards.
  for (auto& f : r.displays) displays.push_back(to_json(std::move(f)));
  j["displays"] = std::move(displays);
  j["png_base64"] = std::move(r.png_base64);
  j["width"] = r.width;
  j["height"] = r.height;
  return j;
}

}  // namespace corvu::perception
