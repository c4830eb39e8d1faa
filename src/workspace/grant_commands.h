#pragma once
#include "common/command.h"

namespace corvu::workspace {

// Binds the handlers of the workspace, folder-grant, app-grant and consent-card commands to their rows of the command table.
void bind_grant_commands(cmd::CommandBinder& binder);

}  // namespace corvu::workspace
