#pragma once
// The Wayland backends of the input facility: one per road into a session (see
// platform/screen/wayland/wayland_session.h), and the device of a session without a road.

#include <string>

#include "platform/input/input.h"

namespace corvu::input::wayland {

// Delivers nothing, has no screen, and answers every activation with `sentence`.
std::shared_ptr<InputDevice> make_unreachable_input(std::string sentence);

}  // namespace corvu::input::wayland
