#pragma once
// A scoped trap for the X errors of one connection, for the X11 backends (include it from backend
// files only). Xlib's default handlers end the process on a protocol error or a lost connection,
// and a window can vanish between two requests, so every call of a backend runs inside a trap:
//
//   XErrorTrap trap(dpy);      // errors on dpy are counted from here on
//   ... requests ...
//   if (trap.errors()) ...     // after a round trip (or trap.sync())
//
// While at least one trap is open the process's error and I/O error handlers are ours; errors of
// any other connection (the toolkit's) go on to the handlers that were installed before. When the
// last trap closes, the handlers that were there before are put back, unless someone installed
// others meanwhile: the handlers are never replaced for good. The I/O handler only returns for a
// trapped connection; the backend's XSetIOErrorExitHandler then marks the connection broken.
// Traps may be opened from several threads and nested.

#include <X11/Xlib.h>

#include <algorithm>
#include <mutex>
#include <vector>

namespace corvu::platform {

namespace x11_trap_detail {

struct Open {
  Display* dpy;
  int* errors;
};

struct State {
  std::mutex mutex;
  std::vector<Open> open;
  XErrorHandler previous_error = nullptr;
  XIOErrorHandler previous_io = nullptr;
};

// Never destroyed: a backend that closes its connection from a static destructor still finds it.
inline State& state() {
  static auto* s = new State;
  return *s;
}

inline int on_error(Display* dpy, XErrorEvent* event) {
  XErrorHandler forward = nullptr;
  {
    std::lock_guard lock(state().mutex);
    for (auto& o : state().open)
      if (o.dpy == dpy) {
        ++*o.errors;
        return 0;
      }
    forward = state().previous_error;
  }
  return forward ? forward(dpy, event) : 0;
}

inline int on_io_error(Display* dpy) {
  XIOErrorHandler forward = nullptr;
  {
    std::lock_guard lock(state().mutex);
    for (auto& o : state().open)
      if (o.dpy == dpy) return 0;
    forward = state().previous_io;
  }
  return forward ? forward(dpy) : 0;
}

}  // namespace x11_trap_detail

class XErrorTrap {
 public:
  // A null display opens no trap (the call has no connection to guard).
  explicit XErrorTrap(Display* dpy) : dpy_(dpy) {
    if (!dpy_) return;
    auto& s = x11_trap_detail::state();
    std::lock_guard lock(s.mutex);
    if (s.open.empty()) {
      s.previous_error = XSetErrorHandler(x11_trap_detail::on_error);
      s.previous_io = XSetIOErrorHandler(x11_trap_detail::on_io_error);
    }
    s.open.push_back(x11_trap_detail::Open{dpy_, &errors_});
  }

  // Waits for the replies of every request made so far (so their errors are counted here), unless
  // the connection was lost or the caller said all of them were answered already.
  ~XErrorTrap() {
    if (!dpy_) return;
    if (!settled_) XSync(dpy_, False);
    auto& s = x11_trap_detail::state();
    std::lock_guard lock(s.mutex);
    auto self = std::find_if(s.open.begin(), s.open.end(), [&](const auto& o) { return o.errors == &errors_; });
    if (self != s.open.end()) s.open.erase(self);
    if (!s.open.empty()) return;
    // Put back what was there, but leave alone a handler someone installed while the trap was open.
    if (XErrorHandler mine = XSetErrorHandler(s.previous_error); mine != x11_trap_detail::on_error)
      XSetErrorHandler(mine);
    if (XIOErrorHandler mine = XSetIOErrorHandler(s.previous_io); mine != x11_trap_detail::on_io_error)
      XSetIOErrorHandler(mine);
  }

  XErrorTrap(const XErrorTrap&) = delete;
  XErrorTrap& operator=(const XErrorTrap&) = delete;
  XErrorTrap(XErrorTrap&&) = delete;
  XErrorTrap& operator=(XErrorTrap&&) = delete;

  // Errors counted so far: those of requests whose replies (or a later round trip) have arrived.
  int errors() const {
    std::lock_guard lock(x11_trap_detail::state().mutex);
    return errors_;
  }
  // A round trip, after which every earlier request's error has been counted.
  int sync() {
    if (dpy_) XSync(dpy_, False);
    return errors();
  }
  // No request is left without its answer (the last one was a round trip), or the connection is
  // gone: closing the trap needs no round trip of its own.
  void settled() { settled_ = true; }

 private:
  Display* dpy_;
  int errors_ = 0;
  bool settled_ = false;
};

}  // namespace corvu::platform
