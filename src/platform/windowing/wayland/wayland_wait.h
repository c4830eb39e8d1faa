#pragma once
// Waiting on a Wayland connection with a deadline: libwayland's own round trip blocks for as long
// as the compositor stays silent, which would hang a command on a stuck desktop.

#include <poll.h>
#include <wayland-client.h>

#include <cerrno>
#include <chrono>
#include <functional>

namespace corvu::windowing::wayland {

// Dispatches the default queue's events until `done()` holds, the connection fails or the
// deadline passes. Answers whether `done()` held.
inline bool dispatch_until(wl_display* display, const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (wl_display_dispatch_pending(display) < 0) return false;
    if (done()) return true;
    while (wl_display_prepare_read(display) != 0)
      if (wl_display_dispatch_pending(display) < 0) return false;
    if (wl_display_flush(display) < 0 && errno != EAGAIN) {
      wl_display_cancel_read(display);
      return false;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      wl_display_cancel_read(display);
      return false;
    }
    pollfd p{wl_display_get_fd(display), POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready <= 0) {
      wl_display_cancel_read(display);
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0) return false;
      continue;  // the deadline check above ends the wait
    }
    if (wl_display_read_events(display) < 0) return false;
  }
  return true;
}

// A round trip (every request so far answered) within the deadline.
inline bool roundtrip(wl_display* display, std::chrono::milliseconds limit) {
  bool finished = false;
  wl_callback* cb = wl_display_sync(display);
  static const wl_callback_listener listener = {
      [](void* data, wl_callback*, std::uint32_t) { *static_cast<bool*>(data) = true; }};
  wl_callback_add_listener(cb, &listener, &finished);
  const bool ok = dispatch_until(
      display, [&] { return finished; }, limit);
  wl_callback_destroy(cb);
  return ok;
}

}  // namespace corvu::windowing::wayland
