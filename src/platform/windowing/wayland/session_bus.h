#pragma once
// The Wayland roads' calls on the session bus (GNOME's and KDE Plasma's): a connection of the
// road's own, and calls with a deadline that never start a service.

#include <gio/gio.h>

#include <string>

namespace corvu::windowing::wayland {

inline constexpr int kBusCallMs = 2000;

// A connection of its own (not the process's shared one), which does not end the process when it
// closes; null when there is no session bus.
inline GDBusConnection* open_session_bus() {
  GError* err = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  if (!address) {
    if (err) g_error_free(err);
    return nullptr;
  }
  GDBusConnection* c = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &err);
  g_free(address);
  if (err) g_error_free(err);
  if (c) g_dbus_connection_set_exit_on_close(c, FALSE);
  return c;
}

// A call with a deadline; null on any failure (its reason in `why` when given).
inline GVariant* bus_call(GDBusConnection* c, const char* name, const char* path, const char* iface, const char* method,
                          GVariant* args, const char* reply, std::string* why = nullptr) {
  GError* err = nullptr;
  GVariant* out =
      g_dbus_connection_call_sync(c, name, path, iface, method, args, reply ? G_VARIANT_TYPE(reply) : nullptr,
                                  G_DBUS_CALL_FLAGS_NO_AUTO_START, kBusCallMs, nullptr, &err);
  if (err) {
    if (why) *why = err->message ? err->message : "unknown error";
    g_error_free(err);
  }
  return out;
}

inline bool bus_call_ok(GDBusConnection* c, const char* name, const char* path, const char* iface, const char* method,
                        GVariant* args) {
  GVariant* out = bus_call(c, name, path, iface, method, args, nullptr);
  if (!out) return false;
  g_variant_unref(out);
  return true;
}

}  // namespace corvu::windowing::wayland
