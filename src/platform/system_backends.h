#pragma once
// Chooses the system backend of every facility, once per run, into the platform record: the
// windowing backends of the session (X11, or a Wayland session's road, which is never X11 even
// when DISPLAY names XWayland), AT-SPI, the Secret Service credential store and libcurl. Core
// code only sees the interfaces. Call once, early in main, before any other thread starts; hand
// the record to app::use_platform.

#include <functional>

#include "common/result.h"
#include "platform/platform.h"

namespace corvu::platform {

Result<Platform> make_system_platform();

// Whether the environment describes a Wayland session: WAYLAND_DISPLAY (or an inherited
// WAYLAND_SOCKET) is set, or XDG_SESSION_TYPE is "wayland".
bool is_wayland_session(const std::function<const char*(const char*)>& getenv);

}  // namespace corvu::platform
