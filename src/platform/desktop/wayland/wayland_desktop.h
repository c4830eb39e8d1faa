#pragma once
// The desktop facility of a Wayland session: its windows and foreground are those of the screen
// road the program chose for the session (platform/screen/wayland/), so the permission layer and
// perception see one list; processes and identities are read through /proc as on X11.

#include "platform/desktop/desktop.h"

namespace corvu::screen {
class Screen;
}

namespace corvu::desktop::wayland {

std::shared_ptr<Desktop> make_wayland_desktop(std::shared_ptr<screen::Screen> screen);

}  // namespace corvu::desktop::wayland
