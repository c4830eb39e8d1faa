#pragma once
#include "common/command.h"

namespace corvu::claude_bridge {

// Binds the handlers of the assistant-session commands to their rows of the command table.
void bind_commands(cmd::CommandBinder& binder);

}  // namespace corvu::claude_bridge
