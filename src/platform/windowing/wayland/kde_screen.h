#pragma once
// The KDE Plasma road of the screen facility (see kde_screen.cpp for what it implements).

#include "platform/windowing/windowing.h"

namespace corvu::windowing::wayland {

// Reaches the session bus and KWin on first use, and again after either went away.
std::shared_ptr<Screen> make_kde_screen();

}  // namespace corvu::windowing::wayland
