#include "platform/system_backends.h"

#include <sys/stat.h>
#include <cstdlib>
#include <string>

#include "platform/desktop/desktop.h"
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

}  // namespace

void install_system_backends() {
  keep_dbus_from_autolaunching();
  desktop::set_system_desktop_factory(&desktop::make_system_desktop);
  secrets::set_system_store_factory(&secrets::make_system_store);
}

}  // namespace corvu::platform
