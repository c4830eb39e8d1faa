#pragma once
// The GNOME road of the screen facility (see gnome_screen.cpp for what it implements).

#include "platform/windowing/windowing.h"

namespace corvu::windowing::wayland {

// Reaches the session bus and Mutter on first use, and again after either went away.
std::shared_ptr<Screen> make_gnome_screen();

}  // namespace corvu::windowing::wayland
