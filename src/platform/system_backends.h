#pragma once
// Puts the system backend of each facility behind its interface, chosen once per run: the
// windowing backends of the session (X11, or a Wayland session's road, which is never X11 even
// when DISPLAY names XWayland) and the Secret Service credential store. Core code only sees the
// interfaces; without this call they answer with their "unimplemented" backends (no desktop, no
// secret service). Call once, early in main, before any other thread starts.

#include <functional>
#include <memory>
#include <string_view>

namespace corvu::input {
class InputDevice;
}

namespace corvu::platform {

void install_system_backends();

// The input device of the session install_system_backends chose (XTest, a Wayland road's virtual
// devices, or a device that delivers nothing and says why); null before that call.
std::shared_ptr<input::InputDevice> system_input();

// Whether the environment describes a Wayland session: WAYLAND_DISPLAY (or an inherited
// WAYLAND_SOCKET) is set, or XDG_SESSION_TYPE is "wayland".
bool is_wayland_session(const std::function<const char*(const char*)>& getenv);

}  // namespace corvu::platform
