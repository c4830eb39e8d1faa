#include "platform/system_backends.h"

#include <sys/stat.h>
#include <cstdlib>
#include <string>

#include "platform/accessibility/atspi/atspi_accessibility.h"
#include "platform/http/curl/curl_client.h"
#include "platform/input/wayland/wayland_input.h"
#include "platform/input/x11/x11_input.h"
#include "platform/secrets/secrets.h"
#include "platform/windowing/wayland/gnome_screen.h"
#include "platform/windowing/wayland/kde_screen.h"
#include "platform/windowing/wayland/sway_screen.h"
#include "platform/windowing/wayland/wayland_session.h"
#include "platform/windowing/x11/x11_screen.h"

namespace corvu::platform {
namespace {

// Without a session bus the D-Bus libraries start one of their own (X11 autolaunch), and the bus
// then starts the accessibility bus launcher: daemons that outlive the program. An address that
// names no bus makes every D-Bus user fail cleanly instead; the accessibility bus a desktop
// announces on its root window is still found without a session bus.
void keep_dbus_from_autolaunching() {
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) return;
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
    struct stat st {};
    if (::stat((std::string(runtime) + "/bus").c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) return;
  }
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
}

Platform choose_wayland() {
  const auto road = windowing::wayland::choose_road(windowing::wayland::probe_session());
  Platform p;
  switch (road.kind) {
    case windowing::wayland::RoadKind::sway:
      p.screen = windowing::wayland::make_sway_screen();
      p.input = input::wayland::make_sway_input();
      break;
    case windowing::wayland::RoadKind::gnome:
      p.screen = windowing::wayland::make_gnome_screen();
      p.input = input::wayland::make_gnome_input();
      break;
    case windowing::wayland::RoadKind::kde:
      p.screen = windowing::wayland::make_kde_screen();
      p.input = input::wayland::make_kde_input();
      break;
    case windowing::wayland::RoadKind::none:
      p.screen = windowing::wayland::make_unreachable_screen(road.sentence);
      p.input = input::wayland::make_unreachable_input(road.sentence);
      break;
  }
  return p;
}

}  // namespace

bool is_wayland_session(const std::function<const char*(const char*)>& getenv) {
  auto set = [&](const char* name) {
    const char* v = getenv(name);
    return v && *v;
  };
  const char* type = getenv("XDG_SESSION_TYPE");
  return set("WAYLAND_DISPLAY") || set("WAYLAND_SOCKET") || (type && std::string_view(type) == "wayland");
}

Result<Platform> make_system_platform() {
  keep_dbus_from_autolaunching();
  Platform p;
  if (is_wayland_session([](const char* name) { return std::getenv(name); })) {
    p = choose_wayland();
  } else {
    p.screen = windowing::make_x11_screen();
    p.input = input::make_x11_input();
  }
  p.accessibility = accessibility::make_atspi_accessibility();
  p.secret_store = &secrets::make_system_store;
  p.http_client = &http::make_curl_client;
  if (auto missing = missing_facility(p)) return Error("the platform has no " + *missing + " backend");
  return p;
}

}  // namespace corvu::platform
