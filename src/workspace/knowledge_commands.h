#pragma once
#include "common/command.h"

namespace corvu::workspace {

// Binds the handlers of the knowledge-entry, skill, export and watcher commands to their rows of the command table.
void bind_knowledge_commands(cmd::CommandBinder& binder);

}  // namespace corvu::workspace
