// The sway road of the input facility.
// Implements: one long-lived virtual pointer (absolute motion over the whole layout's logical
// box, the left button, wheel notches up, down, left and right) and one long-lived virtual
// keyboard whose keymap holds exactly the keys a batch needs, built with libxkbcommon, so any
// Unicode text is typed whatever the user's layout; activation through sway's IPC.
// Lacks: other mouse buttons (the program sends none).
//
// The devices stay alive for the program's life: a device the compositor has just been told of
// loses its first events, and a seat without a keyboard has no focused client for the
// accessibility layer to report. A lost connection is opened again on the next call.

#include <fcntl.h>
#include <linux/input-event-codes.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include "platform/input/wayland/device_connection.h"
#include "platform/input/wayland/wayland_input.h"
#include "platform/windowing/wayland/sway_ipc.h"
#include "platform/windowing/wayland/sway_tree.h"
#include "platform/windowing/wayland/wayland_wait.h"
#include "virtual-keyboard-unstable-v1-client-protocol.h"
#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"

namespace corvu::input::wayland {
namespace {

using namespace std::chrono_literals;
using windowing::wayland::SwayIpc;

constexpr auto kWait = 2000ms;
// The first keycode of a keymap (evdev code + 8).
constexpr std::uint32_t kFirstKeycode = 9;
constexpr std::uint32_t kLastKeycode = 255;
constexpr xkb_keysym_t kModifiers[] = {XKB_KEY_Shift_L, XKB_KEY_Control_L, XKB_KEY_Alt_L};

std::uint32_t now_ms() {
  return static_cast<std::uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

// The keysyms are the X protocol's; checked here against this toolkit's names.
static_assert(keysym_of_virtual_key(65) == XKB_KEY_a && keysym_of_virtual_key(90) == XKB_KEY_z &&
              keysym_of_virtual_key(48) == XKB_KEY_0 && keysym_of_virtual_key(8) == XKB_KEY_BackSpace &&
              keysym_of_virtual_key(9) == XKB_KEY_Tab && keysym_of_virtual_key(13) == XKB_KEY_Return &&
              keysym_of_virtual_key(16) == XKB_KEY_Shift_L && keysym_of_virtual_key(17) == XKB_KEY_Control_L &&
              keysym_of_virtual_key(18) == XKB_KEY_Alt_L && keysym_of_virtual_key(27) == XKB_KEY_Escape &&
              keysym_of_virtual_key(32) == XKB_KEY_space && keysym_of_virtual_key(33) == XKB_KEY_Prior &&
              keysym_of_virtual_key(34) == XKB_KEY_Next && keysym_of_virtual_key(35) == XKB_KEY_End &&
              keysym_of_virtual_key(36) == XKB_KEY_Home && keysym_of_virtual_key(37) == XKB_KEY_Left &&
              keysym_of_virtual_key(38) == XKB_KEY_Up && keysym_of_virtual_key(39) == XKB_KEY_Right &&
              keysym_of_virtual_key(40) == XKB_KEY_Down && keysym_of_virtual_key(46) == XKB_KEY_Delete &&
              keysym_of_virtual_key(47) == XKB_KEY_NoSymbol);

xkb_keysym_t keysym_for_vk(std::uint16_t vk) { return static_cast<xkb_keysym_t>(keysym_of_virtual_key(vk)); }

xkb_keysym_t keysym_for_char(char32_t c) {
  if (c == U'\t') return XKB_KEY_Tab;
  if (c == U'\n' || c == U'\r') return XKB_KEY_Return;
  return xkb_utf32_to_keysym(c);
}

// One key event of a batch, resolved to its keysym (NoSymbol: nothing to send).
struct KeyStep {
  xkb_keysym_t sym = XKB_KEY_NoSymbol;
  bool press = true;
};

struct Connection : DeviceConnection {
  zwlr_virtual_pointer_manager_v1* pointers = nullptr;
  zwp_virtual_keyboard_manager_v1* keyboards = nullptr;
  zwlr_virtual_pointer_v1* pointer = nullptr;
  zwp_virtual_keyboard_v1* keyboard = nullptr;

  ~Connection() {
    if (pointer) zwlr_virtual_pointer_v1_destroy(pointer);
    if (keyboard) zwp_virtual_keyboard_v1_destroy(keyboard);
    if (pointers) zwlr_virtual_pointer_manager_v1_destroy(pointers);
    if (keyboards) wl_proxy_destroy(reinterpret_cast<wl_proxy*>(keyboards));
  }
};

void on_global(void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t version) {
  auto* c = static_cast<Connection*>(data);
  const std::string_view iface(interface);
  if (iface == wl_seat_interface.name && !c->seat) {
    c->seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
  } else if (iface == zwlr_virtual_pointer_manager_v1_interface.name && !c->pointers) {
    c->pointers = static_cast<zwlr_virtual_pointer_manager_v1*>(wl_registry_bind(
        registry, name, &zwlr_virtual_pointer_manager_v1_interface, std::min<std::uint32_t>(version, 2)));
  } else if (iface == zwp_virtual_keyboard_manager_v1_interface.name && !c->keyboards) {
    c->keyboards = static_cast<zwp_virtual_keyboard_manager_v1*>(
        wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1));
  }
}

constexpr wl_registry_listener kRegistry = {on_global, [](void*, wl_registry*, std::uint32_t) {}};

struct XkbContextFree {
  void operator()(xkb_context* c) const { xkb_context_unref(c); }
};
struct XkbKeymapFree {
  void operator()(xkb_keymap* k) const { xkb_keymap_unref(k); }
};
struct XkbStateFree {
  void operator()(xkb_state* s) const { xkb_state_unref(s); }
};

class SwayInput final : public RoadInput {
 public:
  SwayInput() : xkb_(xkb_context_new(XKB_CONTEXT_NO_FLAGS)) {
    std::lock_guard lock(mutex_);
    connection();
  }

  std::size_t send(std::span<const InputEvent> events) override {
    std::lock_guard lock(mutex_);
    Connection* c = connection();
    if (!c) return 0;
    const bool moves = std::any_of(events.begin(), events.end(), [](const InputEvent& e) {
      const auto* p = std::get_if<PointerEvent>(&e);
      return p && (p->flags & kMouseAbsolute);
    });
    const auto box = moves ? layout() : windowing::PixelRect{};
    std::vector<KeyStep> steps = key_steps(events);
    if (!make_room(c, steps)) return 0;
    std::size_t sent = 0;
    std::size_t key_index = 0;
    for (const auto& ev : events) {
      if (const auto* p = std::get_if<PointerEvent>(&ev)) {
        if (!pointer(c, *p, box)) break;
      } else {
        const KeyStep& step = steps[key_index++];
        if (step.sym != XKB_KEY_NoSymbol && !key(c, step)) {
          // A text with more distinct characters than one keymap holds: the next keymap.
          if (!make_room(c, std::span(steps).subspan(key_index - 1)) || !key(c, step)) break;
        }
      }
      ++sent;
    }
    // Everything is with the compositor before we answer: a stop that follows sees nothing after.
    if (!windowing::wayland::roundtrip(c->display, kWait)) {
      drop();
      return 0;
    }
    return sent;
  }

  Result<void> activate_window(std::uint64_t window_id) override {
    std::lock_guard lock(mutex_);
    auto reply = ipc_.request(SwayIpc::kRunCommand, "[con_id=" + std::to_string(window_id) + "] focus");
    if (!reply) return Error("sway did not answer, so the window was not brought to the front.");
    if (reply->is_array() && !reply->empty() && (*reply)[0].value("success", false)) return ok();
    return Error("sway did not bring that window to the front.");
  }

 private:
  std::optional<PixelRect> read_layout() override {
    auto outputs = ipc_.request(SwayIpc::kGetOutputs);
    if (!outputs) return std::nullopt;
    return windowing::wayland::layout_box(windowing::wayland::read_sway_outputs(*outputs));
  }

  Connection* connection() {
    if (connection_ && connection_->lost()) drop();
    if (connection_) return connection_.get();
    auto c = std::make_unique<Connection>();
    if (!c->open(&kRegistry, c.get(), kWait) || !c->seat || !c->pointers || !c->keyboards) return nullptr;
    c->pointer = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(c->pointers, c->seat);
    c->keyboard = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(c->keyboards, c->seat);
    connection_ = std::move(c);
    codes_.clear();
    held_.clear();
    // The keys that virtual-key codes name come first and keep their keycodes for good: GTK
    // matches its key bindings (Backspace, arrows, Ctrl+A) by the keycodes of the first keymap it
    // was given. Text adds its characters after them.
    for (auto sym : base_keysyms()) codes_[sym] = next_free();
    // A keyboard without a keymap is no keyboard yet.
    if (!upload_keymap(connection_.get()) || !windowing::wayland::roundtrip(connection_->display, kWait)) {
      drop();
      return nullptr;
    }
    return connection_.get();
  }

  void drop() {
    connection_.reset();
    codes_.clear();
    held_.clear();
    state_.reset();
  }

  // The keysym of each key event, in order; UTF-16 surrogate pairs become one character (the
  // high half sends nothing).
  std::vector<KeyStep> key_steps(std::span<const InputEvent> events) {
    std::vector<KeyStep> steps;
    for (const auto& ev : events) {
      const auto* k = std::get_if<KeyEvent>(&ev);
      if (!k) continue;
      KeyStep step;
      step.press = !(k->flags & kKeyUp);
      if (!(k->flags & kKeyUnicode)) {
        step.sym = keysym_for_vk(k->vk);
      } else {
        const char16_t u = k->unit;
        if (u >= 0xD800 && u <= 0xDBFF) {
          if (step.press) pending_high_ = u;
          steps.push_back(KeyStep{XKB_KEY_NoSymbol, step.press});
          continue;
        }
        char32_t ch = u;
        if (u >= 0xDC00 && u <= 0xDFFF) {
          if (step.press) {
            ch = pending_high_ ? 0x10000 + ((char32_t(pending_high_) - 0xD800) << 10) + (u - 0xDC00) : 0xFFFD;
            pending_high_ = 0;
            last_pair_ = ch;
          } else {
            ch = last_pair_;
          }
        }
        step.sym = keysym_for_char(ch);
      }
      steps.push_back(step);
    }
    return steps;
  }

  // Gives every keysym of `steps` a keycode, as far as one keymap holds them (the keys held down
  // keep theirs), and uploads the keymap when it changed.
  bool make_room(Connection* c, std::span<const KeyStep> steps) {
    std::vector<xkb_keysym_t> missing;
    for (const auto& s : steps)
      if (s.sym != XKB_KEY_NoSymbol && s.press && !codes_.count(s.sym) &&
          std::find(missing.begin(), missing.end(), s.sym) == missing.end())
        missing.push_back(s.sym);
    if (missing.empty()) return true;
    std::uint32_t next = next_free();
    if (next + missing.size() > kLastKeycode + 1) {
      // Full: keep the named keys and what is held down, give the rest up.
      static const auto base = base_keysyms();
      std::map<xkb_keysym_t, std::uint32_t> kept;
      for (const auto& [sym, code] : codes_)
        if (held_.count(sym) || std::find(base.begin(), base.end(), sym) != base.end()) kept[sym] = code;
      codes_ = std::move(kept);
    }
    for (auto sym : missing) {
      next = next_free();
      if (next > kLastKeycode) break;
      codes_[sym] = next;
    }
    return upload_keymap(c);
  }

  // The modifiers, then every key a virtual-key code names.
  static std::vector<xkb_keysym_t> base_keysyms() {
    std::vector<xkb_keysym_t> out(std::begin(kModifiers), std::end(kModifiers));
    for (std::uint16_t vk = 1; vk < 256; ++vk) {
      const xkb_keysym_t sym = keysym_for_vk(vk);
      if (sym != XKB_KEY_NoSymbol && std::find(out.begin(), out.end(), sym) == out.end()) out.push_back(sym);
    }
    return out;
  }

  std::uint32_t next_free() const {
    std::uint32_t code = kFirstKeycode;
    std::set<std::uint32_t> used;
    for (const auto& [sym, c] : codes_) used.insert(c);
    while (used.count(code)) ++code;
    return code;
  }

  // The keymap of `codes_`, compiled by libxkbcommon (which also checks it) and handed over in
  // its own complete form, so the compositor and the clients need nothing of the user's layout.
  bool upload_keymap(Connection* c) {
    std::string text = "xkb_keymap {\n xkb_keycodes \"corvu\" {\n  minimum = 8;\n  maximum = 255;\n";
    for (const auto& [sym, code] : codes_)
      text += "  <K" + std::to_string(code) + "> = " + std::to_string(code) + ";\n";
    text +=
        " };\n xkb_types \"corvu\" { include \"complete\" };\n xkb_compatibility \"corvu\" { include \"complete\" };\n"
        " xkb_symbols \"corvu\" {\n";
    char name[64];
    for (const auto& [sym, code] : codes_) {
      if (xkb_keysym_get_name(sym, name, sizeof(name)) <= 0) continue;
      text += "  key <K" + std::to_string(code) + "> { [ " + name + " ] };\n";
    }
    text += "  modifier_map Shift { <K" + std::to_string(codes_[XKB_KEY_Shift_L]) + "> };\n";
    text += "  modifier_map Control { <K" + std::to_string(codes_[XKB_KEY_Control_L]) + "> };\n";
    text += "  modifier_map Mod1 { <K" + std::to_string(codes_[XKB_KEY_Alt_L]) + "> };\n };\n};\n";
    std::unique_ptr<xkb_keymap, XkbKeymapFree> keymap(
        xkb_keymap_new_from_string(xkb_.get(), text.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS));
    if (!keymap) return false;
    char* full = xkb_keymap_get_as_string(keymap.get(), XKB_KEYMAP_FORMAT_TEXT_V1);
    if (!full) return false;
    const std::size_t size = std::strlen(full) + 1;
    const int fd = ::memfd_create("corvu-keymap", MFD_CLOEXEC);
    bool written = fd >= 0 && ::write(fd, full, size) == static_cast<ssize_t>(size);
    std::free(full);
    if (!written) {
      if (fd >= 0) ::close(fd);
      return false;
    }
    zwp_virtual_keyboard_v1_keymap(c->keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd, static_cast<std::uint32_t>(size));
    ::close(fd);
    // The compositor takes the modifier state from us, not from the keys: our own copy of it
    // follows every key, the keys held down included.
    state_.reset(xkb_state_new(keymap.get()));
    if (!state_) return false;
    for (const auto& [sym, code] : held_) xkb_state_update_key(state_.get(), code, XKB_KEY_DOWN);
    send_modifiers(c, true);
    return true;
  }

  void send_modifiers(Connection* c, bool always) {
    if (!state_) return;
    const std::uint32_t depressed = xkb_state_serialize_mods(state_.get(), XKB_STATE_MODS_DEPRESSED);
    const std::uint32_t latched = xkb_state_serialize_mods(state_.get(), XKB_STATE_MODS_LATCHED);
    const std::uint32_t locked = xkb_state_serialize_mods(state_.get(), XKB_STATE_MODS_LOCKED);
    const std::uint32_t group = xkb_state_serialize_layout(state_.get(), XKB_STATE_LAYOUT_EFFECTIVE);
    const std::array<std::uint32_t, 4> now = {depressed, latched, locked, group};
    if (!always && now == mods_) return;
    mods_ = now;
    zwp_virtual_keyboard_v1_modifiers(c->keyboard, depressed, latched, locked, group);
  }

  bool key(Connection* c, const KeyStep& step) {
    if (step.press) {
      auto it = codes_.find(step.sym);
      if (it == codes_.end()) return false;
      zwp_virtual_keyboard_v1_key(c->keyboard, now_ms(), it->second - 8, WL_KEYBOARD_KEY_STATE_PRESSED);
      held_[step.sym] = it->second;
      if (state_) xkb_state_update_key(state_.get(), it->second, XKB_KEY_DOWN);
      send_modifiers(c, false);
      return true;
    }
    auto it = held_.find(step.sym);
    if (it == held_.end()) return true;  // a release of a key never pressed changes nothing
    zwp_virtual_keyboard_v1_key(c->keyboard, now_ms(), it->second - 8, WL_KEYBOARD_KEY_STATE_RELEASED);
    if (state_) xkb_state_update_key(state_.get(), it->second, XKB_KEY_UP);
    held_.erase(it);
    send_modifiers(c, false);
    return true;
  }

  bool pointer(Connection* c, const PointerEvent& p, const windowing::PixelRect& box) {
    auto* vp = c->pointer;
    if (p.flags & kMouseAbsolute) {
      if (box.width < 1 || box.height < 1) return false;
      const auto [x, y] = absolute_offset(p, box);
      zwlr_virtual_pointer_v1_motion_absolute(vp, now_ms(), static_cast<std::uint32_t>(x),
                                              static_cast<std::uint32_t>(y), static_cast<std::uint32_t>(box.width),
                                              static_cast<std::uint32_t>(box.height));
      zwlr_virtual_pointer_v1_frame(vp);
    }
    if (p.flags & (kMouseLeftDown | kMouseLeftUp)) {
      if (p.flags & kMouseLeftDown) {
        zwlr_virtual_pointer_v1_button(vp, now_ms(), BTN_LEFT, WL_POINTER_BUTTON_STATE_PRESSED);
        zwlr_virtual_pointer_v1_frame(vp);
      }
      if (p.flags & kMouseLeftUp) {
        zwlr_virtual_pointer_v1_button(vp, now_ms(), BTN_LEFT, WL_POINTER_BUTTON_STATE_RELEASED);
        zwlr_virtual_pointer_v1_frame(vp);
      }
    }
    if (auto wheel = wheel_steps(p)) {
      const int sign = wheel->notches < 0 ? -1 : 1;
      const std::uint32_t axis = wheel->vertical ? WL_POINTER_AXIS_VERTICAL_SCROLL : WL_POINTER_AXIS_HORIZONTAL_SCROLL;
      for (int i = 0; i < std::abs(wheel->notches); ++i) {
        zwlr_virtual_pointer_v1_axis_source(vp, WL_POINTER_AXIS_SOURCE_WHEEL);
        zwlr_virtual_pointer_v1_axis_discrete(vp, now_ms(), axis, wl_fixed_from_int(15 * sign), sign);
        zwlr_virtual_pointer_v1_frame(vp);
      }
    }
    return true;
  }

  std::unique_ptr<xkb_context, XkbContextFree> xkb_;
  SwayIpc ipc_;
  std::unique_ptr<Connection> connection_;
  std::map<xkb_keysym_t, std::uint32_t> codes_;     // the current keymap: keysym to keycode
  std::map<xkb_keysym_t, std::uint32_t> held_;      // keys pressed and not yet released
  std::unique_ptr<xkb_state, XkbStateFree> state_;  // of the current keymap
  std::array<std::uint32_t, 4> mods_{};             // as last sent
  char16_t pending_high_ = 0;
  char32_t last_pair_ = 0xFFFD;
};

}  // namespace

std::shared_ptr<InputDevice> make_sway_input() { return std::make_shared<SwayInput>(); }

}  // namespace corvu::input::wayland
