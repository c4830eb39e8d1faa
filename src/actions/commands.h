#pragma once
// Binds every command of the desktop actions to its row of the command table.

#include "common/command.h"

namespace corvu::actions {

void bind_action_commands(cmd::CommandBinder& binder);

}  // namespace corvu::actions
