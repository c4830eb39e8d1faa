#pragma once
// Binds the screen perception and watch commands to their rows of the command table.

#include <vector>

#include "common/command.h"
#include "perception/desktop.h"
#include "perception/running_apps.h"

namespace corvu::perception {

// The rows read `desktop`, the platform record's windowing and accessibility backends.
void bind_commands(cmd::CommandBinder& binder, const Desktop& desktop);

// The `local_list_apps` reply for a list of running applications.
OrderedJson app_list_entries(const std::vector<RunningApp>& apps);

}  // namespace corvu::perception
