#pragma once
// Puts the system backend of each facility behind its interface: the X11 desktop and the Secret
// Service credential store. Core code only sees the interfaces; without this call they answer
// with their "unimplemented" backends (no desktop, no secret service). Call once, early in main,
// before any other thread starts.

namespace corvu::platform {

void install_system_backends();

}  // namespace corvu::platform
