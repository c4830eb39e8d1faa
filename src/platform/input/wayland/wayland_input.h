#pragma once
// The Wayland backends of the input facility: one per road into a session (see
// platform/windowing/wayland/wayland_session.h), and the device of a session without a road.

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "platform/input/input.h"

namespace corvu::input::wayland {

// How long a road's read of the layout's box (the extent a pointer move is sent over) is kept
// before it is read again, so a click costs no round trip to the compositor.
inline constexpr std::chrono::milliseconds kLayoutFresh{500};

// What every road's device does the same way: one lock over its calls, and the layout's box kept
// for kLayoutFresh after it was read, so the extent the action computed its point with
// (virtual_screen) is the one the move is sent over, and a click costs no round trip.
class RoadInput : public InputDevice {
 public:
  PixelRect virtual_screen() final {
    std::lock_guard lock(mutex_);
    return layout();
  }

 protected:
  // The layout's box as the compositor tells it now; none when unreadable. Called with mutex_ held.
  virtual std::optional<PixelRect> read_layout() = 0;

  // The box read a moment ago, else the one read_layout answers now (an empty box, not kept, when
  // it answers none). Called with mutex_ held.
  PixelRect layout() {
    const auto now = std::chrono::steady_clock::now();
    if (read_at_ && now - *read_at_ < kLayoutFresh) return box_;
    auto box = read_layout();
    if (!box) return {};
    box_ = *box;
    read_at_ = now;
    return box_;
  }

  std::mutex mutex_;

 private:
  PixelRect box_;
  std::optional<std::chrono::steady_clock::time_point> read_at_;
};

// An activation through a session that answers whether it brought the window to the front: the
// session's error, or `not_raised` when it did not.
inline Result<void> activated(const Result<bool>& found, const char* not_raised) {
  if (!found) return found.error();
  if (!*found) return Error(not_raised);
  return ok();
}

// How the roads that type with the user's own layout send a batch: pointer events and keys by
// virtual-key code as they come, each character by the layout's key where it has one, else
// gathered with the characters beside it into one paste. The first step the road refuses ends
// the batch.
struct PastingSteps {
  std::function<bool(const PointerEvent&)> pointer;
  std::function<bool(std::uint16_t vk, bool press)> key;
  std::function<bool(char32_t)> typable;  // the layout has a key for it
  std::function<bool(char32_t, bool press)> type;
  std::function<bool(const std::string& text)> paste;  // UTF-8
};

class PastingSender {
 public:
  // How many of `events` were sent (a pasted run's events count once it is pasted).
  std::size_t send(std::span<const InputEvent> events, const PastingSteps& road);

 private:
  char16_t pending_high_ = 0xD800;  // a surrogate pair's high half, which may end a batch
};

// The offset from the box's origin that an absolute move names: 0..65535 over the box's first to
// last pixel, the same pixel the X11 backend reaches.
inline std::pair<int, int> absolute_offset(const PointerEvent& p, const PixelRect& box) {
  return {static_cast<int>(std::lround(p.dx * (box.width - 1) / 65535.0)),
          static_cast<int>(std::lround(p.dy * (box.height - 1) / 65535.0))};
}

// The notches of a wheel event, signed as Wayland counts them: away from the user is up, which is
// negative; to the right is positive. None when the event turns no wheel.
struct WheelSteps {
  bool vertical = true;
  int notches = 0;
};
inline std::optional<WheelSteps> wheel_steps(const PointerEvent& p) {
  if (!(p.flags & (kMouseWheel | kMouseHWheel))) return std::nullopt;
  const int notches = static_cast<int>(std::lround(std::abs(p.wheel) / double(kWheelDelta)));
  if (notches == 0) return std::nullopt;
  const bool vertical = p.flags & kMouseWheel;
  const int sign = vertical ? (p.wheel > 0 ? -1 : 1) : (p.wheel > 0 ? 1 : -1);
  return WheelSteps{vertical, sign * notches};
}

// sway's: long-lived virtual pointer and keyboard on $WAYLAND_DISPLAY, activation through
// $SWAYSOCK. The devices are made at once, so the seat has its keyboard from the start.
std::shared_ptr<InputDevice> make_sway_input();

// GNOME's: Mutter's remote-desktop session (shared with the screen road), activation through the
// program's helper extension.
std::shared_ptr<InputDevice> make_gnome_input();

// KDE Plasma's: KWin's fake-input device on $WAYLAND_DISPLAY (the program's desktop entry allows
// it), text the layout has no key for through the clipboard, activation through the program's
// KWin script.
std::shared_ptr<InputDevice> make_kde_input();

// Delivers nothing, has no screen, and answers every activation with `sentence`.
std::shared_ptr<InputDevice> make_unreachable_input(std::string sentence);

}  // namespace corvu::input::wayland
