#pragma once
// The X11 backend of the input facility.

#include "platform/input/input.h"

namespace corvu::input {

// XTest on the display $DISPLAY names at the call (opened on first use, reopened after the server
// went away).
std::shared_ptr<InputDevice> make_x11_input();

}  // namespace corvu::input
