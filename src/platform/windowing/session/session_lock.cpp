/*
 * Decides whether the session is locked by asking D-Bus services, and separately whether an
 * executable name belongs to a known locker, which needs no bus. The lock question goes to logind
 * on the system bus first, then to the screen saver services on the session bus. A failed step
 * turns into a plain no instead of an error. Each of the two paths keeps its connection in
 * function statics under a mutex of its own, held during the blocking calls, so concurrent callers
 * of one path wait for each other.
 */
#include "platform/windowing/session/session_lock.h"

#include <gio/gio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>

namespace corvu::windowing {
namespace {

// Limits one call, not a whole query: five screen saver services with two calls each can add up to
// 10 x 250 = 2500 ms.
constexpr int kLockCallTimeoutMs = 250;

// Hands out a reference the caller owns to GLib's shared connection for that bus, or null when
// connecting failed.
GDBusConnection* bus(GBusType type) {
  GError* err = nullptr;
  GDBusConnection* c = g_bus_get_sync(type, nullptr, &err);
  if (err) g_error_free(err);
  return c;
}

// A call that never starts a service and never waits long; none on any failure.
GVariant* call(GDBusConnection* c, const char* name, const char* path, const char* iface, const char* method,
               GVariant* args, const char* reply_type) {
  GError* err = nullptr;
  // A reply of any other type than reply_type comes back as an error, so callers may unpack a
  // non-null reply without checking its shape. The caller must unref it.
  GVariant* out = g_dbus_connection_call_sync(c, name, path, iface, method, args, G_VARIANT_TYPE(reply_type),
                                              G_DBUS_CALL_FLAGS_NO_AUTO_START, kLockCallTimeoutMs, nullptr, &err);
  if (err) g_error_free(err);
  return out;
}

// This session's object on logind: from XDG_SESSION_ID, else the session of this process.
std::optional<std::string> logind_session(GDBusConnection* system) {
  GVariant* reply = nullptr;
  const char* id = std::getenv("XDG_SESSION_ID");
  if (id && *id)
    reply = call(system, "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                 "GetSession", g_variant_new("(s)", id), "(o)");
  // Reached when the variable is unset or empty, and also when logind does not know the id it
  // holds.
  if (!reply)
    reply = call(system, "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                 "GetSessionByPID", g_variant_new("(u)", static_cast<guint32>(::getpid())), "(o)");
  if (!reply) return std::nullopt;
  const gchar* path = nullptr;
  // The & borrows the string from reply, so it is copied into out before reply is released.
  g_variant_get(reply, "(&o)", &path);
  std::optional<std::string> out = path ? std::optional<std::string>(path) : std::nullopt;
  g_variant_unref(reply);
  return out;
}

bool logind_locked() {
  static std::mutex mutex;
  static GDBusConnection* system = nullptr;
  static std::optional<std::string> session;
  static bool looked = false;
  std::lock_guard lock(mutex);
  if (!looked) {
    // Set before the lookup, so a failed one is remembered too: later calls return false without
    // asking again.
    looked = true;
    system = bus(G_BUS_TYPE_SYSTEM);
    if (system) session = logind_session(system);
  }
  if (!system || !session) return false;
  GVariant* reply = call(system, "org.freedesktop.login1", session->c_str(), "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", "org.freedesktop.login1.Session", "LockedHint"), "(v)");
  if (!reply) return false;
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  // The (v) reply type fixes only the wrapper, so the inner type is tested before it is read as a
  // boolean.
  const bool locked = value && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
  if (value) g_variant_unref(value);
  g_variant_unref(reply);
  return locked;
}

// The lockers that answer on the session bus: their GetActive is true while the lock is shown.
bool screen_saver_service_locked() {
  struct Service {
    const char* name;
    const char* path;
    const char* iface;
  };
  static constexpr Service kServices[] = {
      {"org.gnome.ScreenSaver", "/org/gnome/ScreenSaver", "org.gnome.ScreenSaver"},
      {"org.xfce.ScreenSaver", "/org/xfce/ScreenSaver", "org.xfce.ScreenSaver"},
      {"org.mate.ScreenSaver", "/org/mate/ScreenSaver", "org.mate.ScreenSaver"},
      {"org.cinnamon.ScreenSaver", "/org/cinnamon/ScreenSaver", "org.cinnamon.ScreenSaver"},
      {"org.freedesktop.ScreenSaver", "/ScreenSaver", "org.freedesktop.ScreenSaver"},
  };
  static std::mutex mutex;
  static GDBusConnection* session = nullptr;
  static std::string address;
  std::lock_guard lock(mutex);
  // The session bus can change under tests that start their own; follow the address.
  const char* now = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!session || address != (now ? now : "")) {
    // GLib shares one connection per bus while references to it remain; ours is dropped before
    // asking again, or the old connection would come back.
    if (session) g_object_unref(session);
    session = bus(G_BUS_TYPE_SESSION);
    address = now ? now : "";
  }
  if (!session || g_dbus_connection_is_closed(session)) return false;
  for (const auto& s : kServices) {
    // The bus daemon answers this itself, so a locker that is not running is passed over without
    // being called.
    GVariant* owner = call(session, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "NameHasOwner", g_variant_new("(s)", s.name), "(b)");
    if (!owner) continue;
    gboolean has = FALSE;
    g_variant_get(owner, "(b)", &has);
    g_variant_unref(owner);
    if (!has) continue;
    GVariant* reply = call(session, s.name, s.path, s.iface, "GetActive", nullptr, "(b)");
    if (!reply) continue;
    gboolean active = FALSE;
    g_variant_get(reply, "(b)", &active);
    g_variant_unref(reply);
    // Only a yes ends the search: if the first service says false and the last says true, the
    // result is true.
    if (active) return true;
  }
  return false;
}

}  // namespace

// The session bus is asked only when logind did not say yes.
bool session_says_locked() { return logind_locked() || screen_saver_service_locked(); }

// Compares the whole name, case included: "i3lock" matches, "/usr/bin/i3lock" does not, so callers
// strip the directory first.
bool is_screen_locker(std::string_view executable_name) {
  static constexpr std::string_view kLockers[] = {"i3lock",
                                                  "i3lock-color",
                                                  "slock",
                                                  "xsecurelock",
                                                  "xtrlock",
                                                  "xlock",
                                                  "alock",
                                                  "sxlock",
                                                  "physlock",
                                                  "xscreensaver",
                                                  "xscreensaver-auth",
                                                  "light-locker",
                                                  "xfce4-screensaver",
                                                  "gnome-screensaver",
                                                  "mate-screensaver",
                                                  "cinnamon-screensaver",
                                                  "kscreenlocker_greet",
                                                  "swaylock",
                                                  "hyprlock",
                                                  "gtklock",
                                                  "waylock",
                                                  "xsecurelock_auth"};
  return std::find(std::begin(kLockers), std::end(kLockers), executable_name) != std::end(kLockers);
}

}  // namespace corvu::windowing
