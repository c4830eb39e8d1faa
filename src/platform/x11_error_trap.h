#pragma once
// A scoped X error trap for the X11 backends (core code never sees Xlib). Xlib's default handler
// ends the process on any error, and the toolkit's (in the program) aborts on one it did not
// trap; a backend's requests race windows that vanish and servers that refuse, so each call that
// talks to the server ignores the errors of its own requests for its length, and then puts back
// whatever handler was there: the handler is never replaced process-wide.

#include <X11/Xlib.h>

#include <mutex>

namespace corvu::platform {

class XErrorTrap {
 public:
  // `dpy` is read again when the trap ends, so a connection the call opens inside the trap is the
  // one whose errors are collected; a null one is not synced.
  explicit XErrorTrap(Display* const& dpy) : dpy_(dpy) {
    std::lock_guard lock(state().mutex);
    // The handler is one per process: traps of several facilities, on several threads, share it;
    // the first one in sets it and the last one out restores what was there before.
    if (state().depth++ == 0) state().previous = XSetErrorHandler(ignore);
  }
  ~XErrorTrap() {
    if (dpy_) XSync(dpy_, False);  // errors of this call's requests arrive while the trap is set
    std::lock_guard lock(state().mutex);
    if (--state().depth == 0) XSetErrorHandler(state().previous);
  }
  XErrorTrap(const XErrorTrap&) = delete;
  XErrorTrap& operator=(const XErrorTrap&) = delete;

 private:
  struct State {
    std::mutex mutex;
    int depth = 0;
    XErrorHandler previous = nullptr;
  };
  static State& state() {
    static State s;
    return s;
  }
  static int ignore(Display*, XErrorEvent*) { return 0; }

  Display* const& dpy_;
};

}  // namespace corvu::platform
