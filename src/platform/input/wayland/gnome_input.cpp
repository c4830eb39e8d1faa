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

#include "common/utf8.h"
#include "platform/input/wayland/wayland_input.h"
#include "platform/screen/wayland/mutter_session.h"
#include "platform/screen/wayland/sway_tree.h"

namespace corvu::input::wayland {
namespace {

using namespace std::chrono_literals;
using screen::wayland::MutterSession;

constexpr std::uint32_t kTab = 0xff09, kReturn = 0xff0d;

class GnomeInput final : public RoadInput {
 public:
  GnomeInput() : session_(MutterSession::shared()) {}

  std::size_t send(std::span<const InputEvent> events) override {
    std::lock_guard lock(mutex_);
    std::size_t sent = 0;
    std::string run;             // characters waiting to be pasted, UTF-8
    std::size_t run_events = 0;  // the key events they came in
    auto flush = [&]() -> bool {
      if (run_events == 0) return true;
      const bool pasted = run.empty() || static_cast<bool>(session_->paste(run));
      if (pasted) sent += run_events;
      run.clear();
      run_events = 0;
      return pasted;
    };
    for (const auto& ev : events) {
      if (const auto* p = std::get_if<PointerEvent>(&ev)) {
        if (!flush() || !pointer(*p)) break;
        ++sent;
        continue;
      }
      const auto& k = std::get<KeyEvent>(ev);
      const bool press = !(k.flags & kKeyUp);
      if (!(k.flags & kKeyUnicode)) {
        if (!flush()) break;
        const std::uint32_t sym = keysym_of_virtual_key(k.vk);
        if (sym != 0 && !session_->keysym(sym, press)) break;
        ++sent;
        continue;
      }
      // UTF-16: a high surrogate sends nothing itself; with its low half it is one character.
      if (k.unit >= 0xD800 && k.unit < 0xDC00) {
        if (press) pending_high_ = k.unit;
        ++sent;
        continue;
      }
      const char32_t c = k.unit >= 0xDC00 && k.unit < 0xE000
                             ? 0x10000 + ((char32_t(pending_high_) - 0xD800) << 10) + (k.unit - 0xDC00)
                             : char32_t(k.unit);
      const std::uint32_t sym = c == U'\t' ? kTab : (c == U'\n' || c == U'\r') ? kReturn : 0;
      if (sym || session_->layout_types(c)) {
        if (!flush()) break;
        if (!session_->keysym(sym ? sym : keysym_of_char(c), press)) break;
        ++sent;
        continue;
      }
      if (press) utf8::append(run, c);
      ++run_events;
    }
    flush();
    return sent;
  }

  Result<void> activate_window(std::uint64_t window_id) override {
    return activated(session_->activate(window_id), "GNOME did not bring that window to the front.");
  }

 private:
  static std::uint32_t keysym_of_char(char32_t c) {
    // Latin-1 keysyms are the characters themselves; the rest are offset Unicode.
    if ((c >= 0x20 && c < 0x7f) || (c >= 0xa0 && c <= 0xff)) return c;
    return 0x01000000u + c;
  }

  std::optional<PixelRect> read_layout() override {
    auto state = session_->shell_state();
    if (!state) return std::nullopt;
    return screen::wayland::layout_box(state->monitors);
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
  char16_t pending_high_ = 0xD800;
};

}  // namespace

std::shared_ptr<InputDevice> make_gnome_input() { return std::make_shared<GnomeInput>(); }

}  // namespace corvu::input::wayland
