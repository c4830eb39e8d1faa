#pragma once
// A road device's connection to the compositor on $WAYLAND_DISPLAY: the display, its registry and
// the seat. A road's connection adds its own globals and objects on top and releases them in its
// destructor, before these go.

#include <wayland-client.h>

#include <chrono>

#include "platform/windowing/wayland/wayland_wait.h"

namespace corvu::input::wayland {

struct DeviceConnection {
  wl_display* display = nullptr;
  wl_registry* registry = nullptr;
  wl_seat* seat = nullptr;

  DeviceConnection() = default;
  DeviceConnection(const DeviceConnection&) = delete;
  DeviceConnection& operator=(const DeviceConnection&) = delete;
  ~DeviceConnection() {
    if (seat) wl_seat_destroy(seat);
    if (registry) wl_registry_destroy(registry);
    if (display) wl_display_disconnect(display);
  }

  // Connects, and binds the globals `listener` takes (its data: `road`, the road's connection);
  // false without a compositor, or when it did not answer within `limit`.
  bool open(const wl_registry_listener* listener, void* road, std::chrono::milliseconds limit) {
    display = wl_display_connect(nullptr);
    if (!display) return false;
    registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, listener, road);
    return windowing::wayland::roundtrip(display, limit);
  }

  // The compositor ended the connection, or it failed: a new one is wanted.
  bool lost() const { return wl_display_get_error(display) != 0; }
};

}  // namespace corvu::input::wayland
