// The KDE Plasma road of the input facility.
// Implements: one long-lived fake-input device of KWin's (absolute pointer motion over the whole
// layout, the left button, wheel notches up, down, left and right, keys by evdev code); keys
// looked up in the keymap KWin gives the seat's keyboard, so the user's layout types its own
// characters; characters that layout has no key for through the clipboard and Ctrl+V, the
// clipboard's earlier text given back afterwards; activation through the program's KWin script.
// Lacks: other mouse buttons (the program sends none); pasted text reaches only applications that
// paste on Ctrl+V (terminals, which use Ctrl+Shift+V, are never driven).
//
// The device stays alive for the program's life: KWin makes a seat device of it, and a device
// the compositor has just been told of loses its first events. A lost connection is opened
// again on the next call.

#include <linux/input-event-codes.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include "kde-fake-input-client-protocol.h"
#include "platform/input/wayland/device_connection.h"
#include "platform/input/wayland/kde_clipboard.h"
#include "platform/input/wayland/wayland_input.h"
#include "platform/windowing/wayland/kwin_session.h"
#include "platform/windowing/wayland/sway_tree.h"
#include "platform/windowing/wayland/wayland_wait.h"

namespace corvu::input::wayland {
// Apart from the other roads' names: a unity build compiles them together.
namespace kde {
namespace {

using namespace std::chrono_literals;
using windowing::wayland::KWinSession;

constexpr auto kWait = 2000ms;
constexpr auto kSeatSettles = 200ms;

struct XkbContextFree {
  void operator()(xkb_context* c) const { xkb_context_unref(c); }
};
struct XkbKeymapFree {
  void operator()(xkb_keymap* k) const { xkb_keymap_unref(k); }
};

// Where a keysym sits in the layout: its evdev code, and whether Shift is held for it.
struct KeyPlace {
  std::uint32_t code = 0;
  bool shift = false;
};

struct Connection : DeviceConnection {
  wl_keyboard* keyboard = nullptr;
  org_kde_kwin_fake_input* fake = nullptr;
  std::uint32_t fake_version = 0;
  std::string keymap;  // the seat keyboard's, as KWin sent it

  ~Connection() {
    if (fake) {
      if (fake_version >= 5)
        org_kde_kwin_fake_input_destroy(fake);
      else
        wl_proxy_destroy(reinterpret_cast<wl_proxy*>(fake));
    }
    if (keyboard) wl_keyboard_destroy(keyboard);
  }
};

void on_global(void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t version) {
  auto* c = static_cast<Connection*>(data);
  const std::string_view iface(interface);
  if (iface == wl_seat_interface.name && !c->seat) {
    c->seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, std::min(version, 5u)));
  } else if (iface == org_kde_kwin_fake_input_interface.name && !c->fake && version >= 4) {
    c->fake_version = std::min(version, 5u);
    c->fake = static_cast<org_kde_kwin_fake_input*>(
        wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface, c->fake_version));
  }
}

constexpr wl_registry_listener kRegistry = {on_global, [](void*, wl_registry*, std::uint32_t) {}};

void on_keymap(void* data, wl_keyboard*, std::uint32_t format, int fd, std::uint32_t size) {
  auto* c = static_cast<Connection*>(data);
  if (format == WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1 && size > 0) {
    void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (map != MAP_FAILED) {
      c->keymap.assign(static_cast<const char*>(map), ::strnlen(static_cast<const char*>(map), size));
      ::munmap(map, size);
    }
  }
  ::close(fd);
}

const wl_keyboard_listener kKeyboard = {
    on_keymap,
    [](void*, wl_keyboard*, std::uint32_t, wl_surface*, wl_array*) {},
    [](void*, wl_keyboard*, std::uint32_t, wl_surface*) {},
    [](void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {},
    [](void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {},
    [](void*, wl_keyboard*, std::int32_t, std::int32_t) {},
};

void on_capabilities(void* data, wl_seat* seat, std::uint32_t caps) {
  auto* c = static_cast<Connection*>(data);
  if ((caps & WL_SEAT_CAPABILITY_KEYBOARD) && !c->keyboard) {
    c->keyboard = wl_seat_get_keyboard(seat);
    wl_keyboard_add_listener(c->keyboard, &kKeyboard, c);
  }
}

const wl_seat_listener kSeat = {on_capabilities, [](void*, wl_seat*, const char*) {}};

xkb_keysym_t keysym_for_char(char32_t c) {
  if (c == U'\t') return XKB_KEY_Tab;
  if (c == U'\n' || c == U'\r') return XKB_KEY_Return;
  return xkb_utf32_to_keysym(c);
}

class KdeInput final : public RoadInput {
 public:
  KdeInput() : session_(KWinSession::shared()), xkb_(xkb_context_new(XKB_CONTEXT_NO_FLAGS)) {
    std::lock_guard lock(mutex_);
    connection();
  }

  std::size_t send(std::span<const InputEvent> events) override {
    std::lock_guard lock(mutex_);
    Connection* c = connection();
    if (!c) return 0;
    const std::size_t sent =
        sender_.send(events, {.pointer = [&](const PointerEvent& p) { return pointer(c, p); },
                              .key =
                                  [&](std::uint16_t vk, bool press) {
                                    const auto sym = static_cast<xkb_keysym_t>(keysym_of_virtual_key(vk));
                                    if (sym == XKB_KEY_Shift_L) held_shift_ = press;
                                    if (sym != XKB_KEY_NoSymbol) {
                                      if (auto place = place_of(sym)) key(c, place->code, press);
                                    }
                                    return true;
                                  },
                              .typable = [&](char32_t ch) { return place_of(keysym_for_char(ch)).has_value(); },
                              .type =
                                  [&](char32_t ch, bool press) {
                                    typed(c, *place_of(keysym_for_char(ch)), press);
                                    return true;
                                  },
                              .paste = [&](const std::string& text) { return paste(c, text); }});
    // Everything is with the compositor before we answer: a stop that follows sees nothing after.
    if (!windowing::wayland::roundtrip(c->display, kWait)) {
      drop();
      return 0;
    }
    return sent;
  }

  Result<void> activate_window(std::uint64_t window_id) override {
    return activated(session_->activate(window_id), "KDE Plasma did not bring that window to the front.");
  }

 private:
  std::optional<PixelRect> read_layout() override {
    auto state = session_->state();
    if (!state) return std::nullopt;
    return windowing::wayland::layout_box(state->monitors);
  }

  Connection* connection() {
    if (connection_ && connection_->lost()) drop();
    if (connection_) return connection_.get();
    auto c = std::make_unique<Connection>();
    if (!c->open(&kRegistry, c.get(), kWait) || !c->seat || !c->fake) return nullptr;
    org_kde_kwin_fake_input_authenticate(c->fake, "Corvu OS",
                                         "Companions click and type for you, with your permission");
    wl_seat_add_listener(c->seat, &kSeat, c.get());
    // The seat's keyboard (KWin gives it one once the device is there) brings the keymap.
    windowing::wayland::dispatch_until(
        c->display, [&] { return !c->keymap.empty(); }, kWait);
    if (c->keymap.empty()) return nullptr;
    keymap_.reset(xkb_keymap_new_from_string(xkb_.get(), c->keymap.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1,
                                             XKB_KEYMAP_COMPILE_NO_FLAGS));
    if (!keymap_) return nullptr;
    places_.clear();
    const xkb_keycode_t last = xkb_keymap_max_keycode(keymap_.get());
    for (xkb_keycode_t k = std::max<xkb_keycode_t>(xkb_keymap_min_keycode(keymap_.get()), 8); k <= last; ++k)
      for (xkb_level_index_t level = 0; level < 2 && level < xkb_keymap_num_levels_for_key(keymap_.get(), k, 0);
           ++level) {
        const xkb_keysym_t* syms = nullptr;
        const int n = xkb_keymap_key_get_syms_by_level(keymap_.get(), k, 0, level, &syms);
        for (int i = 0; i < n; ++i) places_.emplace(syms[i], KeyPlace{k - 8, level == 1});
      }
    if (!places_.count(XKB_KEY_Shift_L) || !places_.count(XKB_KEY_Control_L)) return nullptr;
    // The device's first events are lost while clients take up the seat's new keyboard and
    // pointer: a modifier and a move of nothing take that place.
    key(c.get(), places_[XKB_KEY_Shift_L].code, true);
    key(c.get(), places_[XKB_KEY_Shift_L].code, false);
    org_kde_kwin_fake_input_pointer_motion(c->fake, wl_fixed_from_int(0), wl_fixed_from_int(0));
    if (!windowing::wayland::roundtrip(c->display, kWait)) return nullptr;
    std::this_thread::sleep_for(kSeatSettles);
    connection_ = std::move(c);
    held_shift_ = false;
    return connection_.get();
  }

  void drop() {
    connection_.reset();
    held_shift_ = false;
  }

  std::optional<KeyPlace> place_of(xkb_keysym_t sym) const {
    if (sym == XKB_KEY_NoSymbol) return std::nullopt;
    auto it = places_.find(sym);
    if (it == places_.end()) return std::nullopt;
    return it->second;
  }

  static void key(Connection* c, std::uint32_t code, bool press) {
    org_kde_kwin_fake_input_keyboard_key(c->fake, code,
                                         press ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
  }

  // A character's key, with Shift around it when its level needs it and Shift is not down yet.
  void typed(Connection* c, const KeyPlace& place, bool press) {
    const std::uint32_t shift = places_[XKB_KEY_Shift_L].code;
    if (press) {
      if (place.shift && !held_shift_) key(c, shift, true);
      key(c, place.code, true);
      shifted_ = place.shift && !held_shift_;
    } else {
      key(c, place.code, false);
      if (shifted_) key(c, shift, false);
      shifted_ = false;
    }
  }

  bool paste(Connection* c, const std::string& text) {
    if (!clipboard_) clipboard_ = KdeClipboard::open();
    if (!clipboard_) return false;
    const std::uint32_t ctrl = places_[XKB_KEY_Control_L].code;
    auto v = place_of(XKB_KEY_v);
    if (!v) return false;
    auto pasted = clipboard_->paste(text, [&] {
      key(c, ctrl, true);
      key(c, v->code, true);
      key(c, v->code, false);
      key(c, ctrl, false);
      return windowing::wayland::roundtrip(c->display, kWait);
    });
    return static_cast<bool>(pasted);
  }

  bool pointer(Connection* c, const PointerEvent& p) {
    if (p.flags & kMouseAbsolute) {
      const auto box = layout();
      if (box.width < 1 || box.height < 1) return false;
      // Aimed at the pixel's middle.
      const auto [dx, dy] = absolute_offset(p, box);
      org_kde_kwin_fake_input_pointer_motion_absolute(c->fake, wl_fixed_from_double(box.x + dx + 0.5),
                                                      wl_fixed_from_double(box.y + dy + 0.5));
    }
    if (p.flags & kMouseLeftDown) org_kde_kwin_fake_input_button(c->fake, BTN_LEFT, WL_POINTER_BUTTON_STATE_PRESSED);
    if (p.flags & kMouseLeftUp) org_kde_kwin_fake_input_button(c->fake, BTN_LEFT, WL_POINTER_BUTTON_STATE_RELEASED);
    if (auto wheel = wheel_steps(p)) {
      const std::uint32_t axis = wheel->vertical ? WL_POINTER_AXIS_VERTICAL_SCROLL : WL_POINTER_AXIS_HORIZONTAL_SCROLL;
      const int sign = wheel->notches < 0 ? -1 : 1;
      for (int i = 0; i < std::abs(wheel->notches); ++i)
        org_kde_kwin_fake_input_axis(c->fake, axis, wl_fixed_from_int(15 * sign));
    }
    return true;
  }

  const std::shared_ptr<KWinSession> session_;
  std::unique_ptr<xkb_context, XkbContextFree> xkb_;
  std::unique_ptr<xkb_keymap, XkbKeymapFree> keymap_;
  std::map<xkb_keysym_t, KeyPlace> places_;  // the first key and level of each keysym
  std::unique_ptr<Connection> connection_;
  std::unique_ptr<KdeClipboard> clipboard_;
  bool held_shift_ = false;  // the user's chord holds Shift
  bool shifted_ = false;     // the last character's press added Shift
  PastingSender sender_;
};

}  // namespace
}  // namespace kde

std::shared_ptr<InputDevice> make_kde_input() { return std::make_shared<kde::KdeInput>(); }

}  // namespace corvu::input::wayland
