// X11 backend of the input facility.
// Implements: absolute pointer moves (normalised 0..65535 over the root window), left button,
// vertical and horizontal wheel notches (buttons 4/5 and 6/7), virtual keys mapped to keysyms,
// and Unicode text through spare keycodes remapped to each character's keysym, so typing does not
// depend on the keyboard layout; activation through `_NET_ACTIVE_WINDOW` client messages.
// Lacks: wheel amounts that are not whole notches (rounded), other mouse buttons.

#include "platform/input/x11/x11_input.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/x11/error_trap.h"

namespace corvu::input {
namespace {

// Every call runs inside a scoped trap, so that an error (a window that vanished before it is
// activated, a keycode the server refuses) does not end the process; no handler is replaced for
// good.
using platform::XErrorTrap;

// The server going away would end the process through Xlib's default exit handler; instead the
// connection is marked dead and reopened on the next use.
void on_io_exit(Display*, void* user) { *static_cast<bool*>(user) = true; }

// The keysyms are the X protocol's; checked here against this toolkit's names.
static_assert(keysym_of_virtual_key(65) == XK_a && keysym_of_virtual_key(90) == XK_z &&
              keysym_of_virtual_key(48) == XK_0 && keysym_of_virtual_key(8) == XK_BackSpace &&
              keysym_of_virtual_key(9) == XK_Tab && keysym_of_virtual_key(13) == XK_Return &&
              keysym_of_virtual_key(16) == XK_Shift_L && keysym_of_virtual_key(17) == XK_Control_L &&
              keysym_of_virtual_key(18) == XK_Alt_L && keysym_of_virtual_key(27) == XK_Escape &&
              keysym_of_virtual_key(32) == XK_space && keysym_of_virtual_key(33) == XK_Prior &&
              keysym_of_virtual_key(34) == XK_Next && keysym_of_virtual_key(35) == XK_End &&
              keysym_of_virtual_key(36) == XK_Home && keysym_of_virtual_key(37) == XK_Left &&
              keysym_of_virtual_key(38) == XK_Up && keysym_of_virtual_key(39) == XK_Right &&
              keysym_of_virtual_key(40) == XK_Down && keysym_of_virtual_key(46) == XK_Delete &&
              keysym_of_virtual_key(47) == NoSymbol);

KeySym keysym_for_vk(std::uint16_t vk) { return static_cast<KeySym>(keysym_of_virtual_key(vk)); }

KeySym keysym_for_char(char32_t c) {
  if (c == U'\t') return XK_Tab;
  if ((c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0xFF)) return static_cast<KeySym>(c);
  return static_cast<KeySym>(0x01000000 | c);
}

class X11Input final : public InputDevice {
 public:
  explicit X11Input(std::string display_name) : display_name_(std::move(display_name)) {}
  ~X11Input() override {
    std::lock_guard lock(mutex_);
    if (dpy_ && !dead_) {
      XErrorTrap trap(dpy_);
      restore_spares();
      trap.settled();  // restore_spares ends on a round trip
    }
    if (dpy_) XCloseDisplay(dpy_);
  }

  std::size_t send(std::span<const InputEvent> events) override {
    std::lock_guard lock(mutex_);
    Display* dpy = display();
    if (!dpy) return 0;
    XErrorTrap trap(dpy);
    std::size_t sent = 0;
    for (const auto& ev : events) {
      if (!deliver(dpy, ev)) break;
      ++sent;
    }
    // The batch is on the server before we answer: a stop that follows sees nothing after it.
    XSync(dpy, False);
    trap.settled();
    if (dead_) return 0;
    return sent;
  }

  PixelRect virtual_screen() override {
    std::lock_guard lock(mutex_);
    Display* dpy = display();
    if (!dpy) return {};
    XErrorTrap trap(dpy);
    const int screen = DefaultScreen(dpy);
    return PixelRect{0, 0, DisplayWidth(dpy, screen), DisplayHeight(dpy, screen)};
  }

  Result<void> activate_window(std::uint64_t window_id) override {
    std::lock_guard lock(mutex_);
    Display* dpy = display();
    if (!dpy) return Error("No X display is available.");
    XErrorTrap trap(dpy);
    const Window root = DefaultRootWindow(dpy);
    const Window w = static_cast<Window>(window_id);
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = w;
    ev.xclient.message_type = XInternAtom(dpy, "_NET_ACTIVE_WINDOW", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = 2;  // from a pager: window managers honour it without focus-stealing rules
    ev.xclient.data.l[1] = CurrentTime;
    XSendEvent(dpy, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
    XMapRaised(dpy, w);
    XSync(dpy, False);
    trap.settled();
    return ok();
  }

 private:
  Display* display() {
    if (dpy_ && dead_) {
      XCloseDisplay(dpy_);
      dpy_ = nullptr;
      spares_.clear();
      held_.clear();
    }
    if (dpy_) return dpy_;
    dpy_ = XOpenDisplay(display_name_.empty() ? nullptr : display_name_.c_str());
    if (!dpy_) return nullptr;
    dead_ = false;
    XSetIOErrorExitHandler(dpy_, on_io_exit, &dead_);
    bool has_xtest = false;
    {
      // Setting up has a trap of its own, closed before a connection without XTest is closed.
      XErrorTrap trap(dpy_);
      int ev = 0, err = 0, major = 0, minor = 0;
      has_xtest = XTestQueryExtension(dpy_, &ev, &err, &major, &minor);
      if (has_xtest) find_spare_keycodes();
    }
    if (!has_xtest) {
      XCloseDisplay(dpy_);
      dpy_ = nullptr;
      return nullptr;
    }
    return dpy_;
  }

  void find_spare_keycodes() {
    int min = 0, max = 0;
    XDisplayKeycodes(dpy_, &min, &max);
    int per = 0;
    KeySym* map = XGetKeyboardMapping(dpy_, static_cast<KeyCode>(min), max - min + 1, &per);
    if (!map) return;
    per_keycode_ = per;
    for (int code = max; code >= min; --code) {
      bool empty = true;
      for (int i = 0; i < per; ++i)
        if (map[(code - min) * per + i] != NoSymbol) empty = false;
      if (empty) spares_.push_back(Spare{static_cast<KeyCode>(code), NoSymbol, 0});
    }
    XFree(map);
  }

  void restore_spares() {
    if (!dpy_ || per_keycode_ <= 0) return;
    std::vector<KeySym> none(static_cast<std::size_t>(per_keycode_), NoSymbol);
    for (auto& s : spares_)
      if (s.sym != NoSymbol) XChangeKeyboardMapping(dpy_, s.code, per_keycode_, none.data(), 1);
    XSync(dpy_, False);
  }

  // A keycode that yields `sym` at its base level: an existing one, else a spare remapped to it.
  // Spares are reused least-recently first, and one that was pressed a moment ago is given
  // time, so that a client still translating earlier presses sees the mapping they were sent with.
  KeyCode keycode_for(KeySym sym, bool& needs_shift) {
    needs_shift = false;
    for (auto& s : spares_)
      if (s.sym == sym) {
        s.used = ++clock_;
        return s.code;
      }
    const KeyCode existing = XKeysymToKeycode(dpy_, sym);
    if (existing != 0) {
      if (XkbKeycodeToKeysym(dpy_, existing, 0, 0) == sym) return existing;
      if (XkbKeycodeToKeysym(dpy_, existing, 0, 1) == sym) {
        needs_shift = true;
        return existing;
      }
    }
    if (spares_.empty() || per_keycode_ <= 0) return 0;
    Spare* victim = &spares_.front();
    for (auto& s : spares_)
      if (s.used < victim->used) victim = &s;
    if (victim->sym != NoSymbol) {
      XSync(dpy_, False);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::vector<KeySym> syms(static_cast<std::size_t>(per_keycode_), sym);
    XChangeKeyboardMapping(dpy_, victim->code, per_keycode_, syms.data(), 1);
    XSync(dpy_, False);
    victim->sym = sym;
    victim->used = ++clock_;
    return victim->code;
  }

  bool key(KeySym sym, bool press) {
    if (sym == NoSymbol) return false;
    if (press) {
      bool shift = false;
      const KeyCode code = keycode_for(sym, shift);
      if (code == 0) return false;
      if (shift) XTestFakeKeyEvent(dpy_, XKeysymToKeycode(dpy_, XK_Shift_L), True, 0);
      XTestFakeKeyEvent(dpy_, code, True, 0);
      held_[sym] = Held{code, shift};
      return true;
    }
    auto it = held_.find(sym);
    if (it == held_.end()) return true;  // a release of a key never pressed changes nothing
    XTestFakeKeyEvent(dpy_, it->second.code, False, 0);
    if (it->second.shift) XTestFakeKeyEvent(dpy_, XKeysymToKeycode(dpy_, XK_Shift_L), False, 0);
    held_.erase(it);
    return true;
  }

  bool buttons(unsigned button, int clicks) {
    for (int i = 0; i < clicks; ++i) {
      XTestFakeButtonEvent(dpy_, button, True, 0);
      XTestFakeButtonEvent(dpy_, button, False, 0);
    }
    return true;
  }

  bool deliver(Display* dpy, const InputEvent& ev) {
    if (const auto* p = std::get_if<PointerEvent>(&ev)) {
      if (p->flags & kMouseAbsolute) {
        const int screen = DefaultScreen(dpy);
        const int w = DisplayWidth(dpy, screen), h = DisplayHeight(dpy, screen);
        const int x = static_cast<int>(std::lround(p->dx * (w - 1) / 65535.0));
        const int y = static_cast<int>(std::lround(p->dy * (h - 1) / 65535.0));
        XTestFakeMotionEvent(dpy, screen, x, y, 0);
      }
      if (p->flags & kMouseLeftDown) XTestFakeButtonEvent(dpy, 1, True, 0);
      if (p->flags & kMouseLeftUp) XTestFakeButtonEvent(dpy, 1, False, 0);
      const int notches = static_cast<int>(std::lround(std::abs(p->wheel) / double(kWheelDelta)));
      if (p->flags & kMouseWheel) buttons(p->wheel > 0 ? 4 : 5, notches);
      if (p->flags & kMouseHWheel) buttons(p->wheel > 0 ? 7 : 6, notches);
      return true;
    }
    const auto& k = std::get<KeyEvent>(ev);
    const bool press = !(k.flags & kKeyUp);
    if (!(k.flags & kKeyUnicode)) return key(keysym_for_vk(k.vk), press);
    // UTF-16 units: a high surrogate waits for its low half; the pair is one character.
    const char16_t u = k.unit;
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (press) pending_high_ = u;
      return true;
    }
    char32_t c = u;
    if (u >= 0xDC00 && u <= 0xDFFF) {
      if (press) {
        c = pending_high_ ? 0x10000 + ((char32_t(pending_high_) - 0xD800) << 10) + (u - 0xDC00) : 0xFFFD;
        pending_high_ = 0;
        last_pair_ = c;
      } else {
        c = last_pair_;
      }
    }
    return key(keysym_for_char(c), press);
  }

  struct Spare {
    KeyCode code;
    KeySym sym;
    std::uint64_t used;
  };
  struct Held {
    KeyCode code;
    bool shift;
  };

  const std::string display_name_;
  std::mutex mutex_;
  Display* dpy_ = nullptr;
  bool dead_ = false;
  int per_keycode_ = 0;
  std::vector<Spare> spares_;
  std::map<KeySym, Held> held_;
  std::uint64_t clock_ = 0;
  char16_t pending_high_ = 0;
  char32_t last_pair_ = 0xFFFD;
};

}  // namespace

std::shared_ptr<InputDevice> make_x11_input() {
  const char* name = std::getenv("DISPLAY");
  return std::make_shared<X11Input>(name ? name : "");
}

}  // namespace corvu::input
