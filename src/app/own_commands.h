#pragma once
// The commands the dispatcher answers itself: open_file, the folder grants, the knowledge-entry
// duplicate clean-up, the skills mirror and the watch status.

#include <string>
#include <string_view>

#include "common/command.h"
#include "common/result.h"
#include "platform/shell/app_handle.h"

namespace corvu::app {

void bind_own_commands(cmd::CommandBinder& binder);

// open_file: refuses addresses, schemes and network paths, then opens the canonical form of an
// allowed path as a file address. Never hands the page's text itself to the opener.
Result<void> open_file(shell::AppHandle& app, const std::string& path);

// "file://" and the absolute path with every byte outside A-Z a-z 0-9 - . _ ~ / percent-encoded.
std::string file_uri(std::string_view absolute_path);

}  // namespace corvu::app
