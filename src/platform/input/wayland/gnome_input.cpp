// The GNOME road of the input facility.
// Implements: absolute pointer motion over the whole layout, the left button and wheel notches
// through Mutter's remote-desktop session; keys by keysym, which Mutter types with the user's
// layout; characters that layout has no key for through the session's clipboard and Ctrl+V, the
// clipboard's earlier text given back afterwards; activation through the helper extension.
// Lacks: other mouse buttons (the program sends none); pasted text reaches only applications that
// paste on Ctrl+V (terminals, which use Ctrl+Shift+V, are never driven).

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <optional>
#include <string>

#include "platform/input/wayland/wayland_input.h"
#include "platform/windowing/wayland/mutter_session.h"
#include "platform/windowing/wayland/sway_tree.h"

namespace corvu::input::wayland {
namespace {

using namespace std::chrono_literals;
using windowing::wayland::MutterSession;

constexpr std::uint32_t kTab = 0xff09, kReturn = 0xff0d;

class GnomeInput final : public RoadInput {
 public:
  GnomeInput() : session_(MutterSession::shared()) {}

  std::size_t send(std::span<const InputEvent> events) override {
    std::lock_guard lock(mutex_);
    return sender_.send(events,
                        {.pointer = [&](const PointerEvent& p) { return pointer(p); },
                         .key =
                             [&](std::uint16_t vk, bool press) {
                               const std::uint32_t sym = keysym_of_virtual_key(vk);
                               return sym == 0 || session_->keysym(sym, press);
                             },
                         .typable = [&](char32_t c) { return control_keysym(c) != 0 || session_->layout_types(c); },
                         .type =
                             [&](char32_t c, bool press) {
                               const std::uint32_t sym = control_keysym(c);
                               return static_cast<bool>(session_->keysym(sym ? sym : keysym_of_char(c), press));
                             },
                         .paste = [&](const std::string& text) { return static_cast<bool>(session_->paste(text)); }});
  }

  Result<void> activate_window(std::uint64_t window_id) override {
    return activated(session_->activate(window_id), "GNOME did not bring that window to the front.");
  }

 private:
  // Tab and Return, which every layout has; 0 for any other character.
  static std::uint32_t control_keysym(char32_t c) {
    return c == U'\t' ? kTab : (c == U'\n' || c == U'\r') ? kReturn : 0;
  }

  static std::uint32_t keysym_of_char(char32_t c) {
    // Latin-1 keysyms are the characters themselves; the rest are offset Unicode.
    if ((c >= 0x20 && c < 0x7f) || (c >= 0xa0 && c <= 0xff)) return c;
    return 0x01000000u + c;
  }

  std::optional<PixelRect> read_layout() override {
    auto state = session_->shell_state();
    if (!state) return std::nullopt;
    return windowing::wayland::layout_box(state->monitors);
  }

  bool pointer(const PointerEvent& p) {
    if (p.flags & kMouseAbsolute) {
      const auto box = layout();
      if (box.width < 1 || box.height < 1) return false;
      const auto [dx, dy] = absolute_offset(p, box);
      if (!session_->pointer_to(box.x + dx, box.y + dy)) return false;
    }
    if ((p.flags & kMouseLeftDown) && !session_->left_button(true)) return false;
    if ((p.flags & kMouseLeftUp) && !session_->left_button(false)) return false;
    // Mutter counts the wheel as Wayland does.
    if (auto wheel = wheel_steps(p); wheel && !session_->scroll(wheel->vertical, wheel->notches)) return false;
    return true;
  }

  const std::shared_ptr<MutterSession> session_;
  PastingSender sender_;
};

}  // namespace

std::shared_ptr<InputDevice> make_gnome_input() { return std::make_shared<GnomeInput>(); }

}  // namespace corvu::input::wayland
