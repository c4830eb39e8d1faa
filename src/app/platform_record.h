#pragma once
// Hands the platform record to the subsystems, once, before the commands are bound: the
// facilities' backends, the desktop actions' view over them, and the lookups the lower layers
// borrow from the actions (installed applications, desktop-entry names, caption settings).

#include "common/result.h"
#include "platform/platform.h"

namespace corvu::app {

// Fails, touching nothing, when the record could not be built or lacks a facility: the
// executable then ends with that sentence instead of answering commands with a backend that
// does nothing.
Result<void> use_platform(Result<platform::Platform> built);

}  // namespace corvu::app
