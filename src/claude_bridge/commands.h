#pragma once
#include "common/command.h"

namespace corvu::claude_bridge {

// Binds the handlers of the assistant-session commands to their rows of the command table.
void bind_commands(cmd::CommandBinder& binder);

}  // namespace corvu::claude_bridge

#include "claude_bridge/session_pool.h"

namespace corvu::claude_bridge {
// The reply record of `run_prompt`, keys in their fixed order.
OrderedJson to_json(const PromptResult& r);
// The run arguments of one `run_prompt` call; the connection record is checked here.
Result<RunArgs> run_args_from(const cmd::CallArgs& args);
}  // namespace corvu::claude_bridge
