#pragma once
#include <chrono>

#include "common/command.h"

namespace corvu::workspace {

// Binds the handlers of the knowledge-entry, skill, export and watcher commands to their rows of the command table.
void bind_knowledge_commands(cmd::CommandBinder& binder);

struct KnowledgeCommandOptions {
  // How long sync_all_kes_to_disk keeps the watcher paused after its last write.
  std::chrono::milliseconds bulk_write_settle{500};
};
void bind_knowledge_commands(cmd::CommandBinder& binder, const KnowledgeCommandOptions& options);

}  // namespace corvu::workspace
