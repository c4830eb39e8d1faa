#include "workspace/knowledge_commands.h"

namespace corvu::workspace {

void bind_knowledge_commands(cmd::CommandBinder& /*binder*/) {}

}  // namespace corvu::workspace
