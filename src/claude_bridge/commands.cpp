#include "claude_bridge/commands.h"

namespace corvu::claude_bridge {

void bind_commands(cmd::CommandBinder& /*binder*/) {}

}  // namespace corvu::claude_bridge
