#include "platform/system_backends.h"

#include <sys/stat.h>
#include <cstdlib>
#include <mutex>
#include <string>

#include "platform/desktop/desktop.h"
#include "platform/desktop/wayland/wayland_desktop.h"
#include "platform/input/wayland/wayland_input.h"
#include "platform/input/x11/x11_input.h"
#include "platform/screen/wayland/sway_screen.h"
#include "platform/screen/wayland/wayland_session.h"
#include "platform/screen/x11/x11_screen.h"
#include "platform/secrets/secrets.h"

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

// The backends of the session, chosen once.
struct Chosen {
  std::shared_ptr<screen::Screen> screen;
  std::shared_ptr<input::InputDevice> input;
  std::shared_ptr<desktop::Desktop> desktop;  // null: the X11 desktop, made on first use
};

std::mutex g_mutex;
Chosen g_chosen;

std::shared_ptr<desktop::Desktop> chosen_desktop() {
  std::lock_guard lock(g_mutex);
  return g_chosen.desktop ? g_chosen.desktop : desktop::make_system_desktop();
}

Chosen choose_wayland() {
  const auto road = screen::wayland::choose_road(screen::wayland::probe_session());
  Chosen c;
  switch (road.kind) {
    case screen::wayland::RoadKind::sway:
      c.screen = screen::wayland::make_sway_screen();
      c.input = input::wayland::make_sway_input();
      break;
    case screen::wayland::RoadKind::none:
      c.screen = screen::wayland::make_unreachable_screen(road.sentence);
      c.input = input::wayland::make_unreachable_input(road.sentence);
      break;
  }
  c.desktop = desktop::wayland::make_wayland_desktop(c.screen);
  return c;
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

void install_system_backends() {
  keep_dbus_from_autolaunching();
  Chosen chosen;
  if (is_wayland_session([](const char* name) { return std::getenv(name); })) {
    chosen = choose_wayland();
  } else {
    chosen.screen = screen::make_x11_screen();
    chosen.input = input::make_x11_input();
  }
  screen::set_system_screen(chosen.screen);
  {
    std::lock_guard lock(g_mutex);
    g_chosen = std::move(chosen);
  }
  desktop::set_system_desktop_factory(&chosen_desktop);
  secrets::set_system_store_factory(&secrets::make_system_store);
}

std::shared_ptr<input::InputDevice> system_input() {
  std::lock_guard lock(g_mutex);
  return g_chosen.input;
}

}  // namespace corvu::platform
