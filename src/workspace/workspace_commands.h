#pragma once
#include "common/command.h"

namespace corvu::workspace {

// Binds the workspace layout rows: init_workspace, get_workspace_info, open_workspace_folder.
void bind_workspace_commands(cmd::CommandBinder& binder);

}  // namespace corvu::workspace
