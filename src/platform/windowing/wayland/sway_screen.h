#pragma once
// The sway road of the screen facility (see sway_screen.cpp for what it implements).

#include "platform/windowing/windowing.h"

namespace corvu::windowing::wayland {

// Reads $SWAYSOCK and connects to $WAYLAND_DISPLAY on first use, and again after either went away.
std::shared_ptr<Screen> make_sway_screen();

}  // namespace corvu::windowing::wayland
