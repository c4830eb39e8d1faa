#pragma once
// Synthetic pointer and keyboard input, and bringing a window to the front.
//
// The program's input records keep one shape on every platform: pointer moves in normalised
// virtual-desktop coordinates (0..65535), button and wheel flags, wheel units (120 per notch),
// virtual-key codes and UTF-16 code units. A backend translates them for its window system.
//
// Backends: x11/ (XTest for input, EWMH client messages for activation), wayland/ (virtual
// pointer and keyboard on wlroots compositors, one sentence elsewhere). Tests use the
// recording double in tests/actions. Every method may be called from any thread.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <variant>

#include "common/geometry.h"
#include "common/result.h"

namespace corvu::input {

// Pointer flags.
inline constexpr std::uint32_t kMouseMove = 0x0001;
inline constexpr std::uint32_t kMouseLeftDown = 0x0002;
inline constexpr std::uint32_t kMouseLeftUp = 0x0004;
inline constexpr std::uint32_t kMouseWheel = 0x0800;
inline constexpr std::uint32_t kMouseHWheel = 0x1000;
inline constexpr std::uint32_t kMouseVirtualDesk = 0x4000;
inline constexpr std::uint32_t kMouseAbsolute = 0x8000;
// Key flags.
inline constexpr std::uint32_t kKeyUp = 0x0002;
inline constexpr std::uint32_t kKeyUnicode = 0x0004;

inline constexpr std::int32_t kWheelDelta = 120;

struct PointerEvent {
  std::int32_t dx = 0;  // absolute x (0..65535) with kMouseAbsolute, else 0
  std::int32_t dy = 0;
  std::int32_t wheel = 0;  // wheel units, signed; positive = away from the user / to the right
  std::uint32_t flags = 0;
  bool operator==(const PointerEvent&) const = default;
};

struct KeyEvent {
  std::uint16_t vk = 0;    // virtual-key code, 0 for a Unicode event
  std::uint16_t unit = 0;  // the UTF-16 code unit of a Unicode event, else 0
  std::uint32_t flags = 0;
  bool operator==(const KeyEvent&) const = default;
};

using InputEvent = std::variant<PointerEvent, KeyEvent>;

// The keysym of a virtual-key code that the keyboard commands send, for the backends that type by
// keysym: X11's and xkbcommon's keysyms are the same numbers (the X protocol's). 0: a code no
// command sends.
constexpr std::uint32_t keysym_of_virtual_key(std::uint16_t vk) {
  if (vk >= 'A' && vk <= 'Z') return 0x61 + (vk - 'A');  // a..z
  if (vk >= '0' && vk <= '9') return 0x30 + (vk - '0');  // 0..9
  switch (vk) {
    case 8:
      return 0xff08;  // BackSpace
    case 9:
      return 0xff09;  // Tab
    case 13:
      return 0xff0d;  // Return
    case 16:
      return 0xffe1;  // Shift_L
    case 17:
      return 0xffe3;  // Control_L
    case 18:
      return 0xffe9;  // Alt_L
    case 27:
      return 0xff1b;  // Escape
    case 32:
      return 0x20;  // space
    case 33:
      return 0xff55;  // Prior
    case 34:
      return 0xff56;  // Next
    case 35:
      return 0xff57;  // End
    case 36:
      return 0xff50;  // Home
    case 37:
      return 0xff51;  // Left
    case 38:
      return 0xff52;  // Up
    case 39:
      return 0xff53;  // Right
    case 40:
      return 0xff54;  // Down
    case 46:
      return 0xffff;  // Delete
    default:
      return 0;
  }
}

class InputDevice {
 public:
  virtual ~InputDevice() = default;
  // Delivers the events in order as one batch; answers how many were delivered (fewer than given
  // when the window system stopped taking them).
  virtual std::size_t send(std::span<const InputEvent> events) = 0;
  // The virtual desktop: the rectangle that absolute coordinates span, in desktop pixels; width
  // and height 0 when there is no display.
  virtual PixelRect virtual_screen() = 0;
  // Asks the window manager to un-minimise, raise and focus the window. Whether it did is seen in
  // the foreground window afterwards.
  virtual Result<void> activate_window(std::uint64_t window_id) = 0;
};

// The "unimplemented" device: delivers nothing and has no screen.
std::shared_ptr<InputDevice> make_absent_input();

}  // namespace corvu::input
