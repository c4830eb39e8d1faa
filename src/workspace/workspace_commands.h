#pragma once
#include <string>

#include "common/command.h"
#include "common/result.h"
#include "platform/shell/app_handle.h"

namespace corvu::workspace {

// Binds the workspace layout rows: init_workspace, get_workspace_info, open_workspace_folder,
// open_file.
void bind_workspace_commands(cmd::CommandBinder& binder);

// open_file: refuses addresses, schemes and network paths, then opens the canonical form of an
// allowed path as a file address. Never hands the page's text itself to the opener.
Result<void> open_file(shell::AppHandle& app, const std::string& path);

}  // namespace corvu::workspace
