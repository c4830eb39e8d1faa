#pragma once
// Binds every command of the desktop actions to its row of the command table.

#include "actions/action_context.h"
#include "common/command.h"
#include "platform/http/http.h"

namespace corvu::actions {

// Every row drives `desktop` (its view and input device; the call's application handle is added
// per call) and fetches captions through `http_client`, both from the platform record.
void bind_action_commands(cmd::CommandBinder& binder, ActionContext desktop, http::ClientFactory http_client);

}  // namespace corvu::actions
