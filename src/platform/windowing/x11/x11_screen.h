#pragma once
// The X11 backend of the screen facility (see x11_screen.cpp for what it implements).

#include "platform/windowing/windowing.h"

namespace corvu::windowing {

// Connects to $DISPLAY on first use, and again after the server went away.
std::shared_ptr<Screen> make_x11_screen();

}  // namespace corvu::windowing
