#pragma once
// Checks the platform record once, before the commands are bound, and readies the lookups the
// lower layers borrow from the actions (installed applications, desktop-entry names, caption
// settings). The record itself goes to bind_all_commands, which hands each subsystem its
// facilities.

#include "common/result.h"
#include "platform/platform.h"

namespace corvu::app {

// Fails, touching nothing, when the record could not be built or lacks a facility: the
// executable then ends with that sentence instead of answering commands with a backend that
// does nothing.
Result<platform::Platform> use_platform(Result<platform::Platform> built);

}  // namespace corvu::app
