#pragma once
// The desktop actions' system backends, installed by the executables (the program and the
// command host): the session's input device (platform::system_input), the AT-SPI secure-input test in the desktop view, the libcurl
// client, and the wiring of install_action_services().

namespace corvu::actions {

void install_system_backends();

}  // namespace corvu::actions
