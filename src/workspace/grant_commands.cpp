#include "workspace/grant_commands.h"

namespace corvu::workspace {

void bind_grant_commands(cmd::CommandBinder& /*binder*/) {}

}  // namespace corvu::workspace
