#pragma once
#include <chrono>
#include <memory>

#include "common/command.h"
#include "permissions/grant_requests.h"

namespace corvu::permissions {

struct GrantCommandOptions {
  // How long local_ensure_folder waits for the user's answer on the consent card.
  std::chrono::milliseconds folder_consent_timeout = kFolderConsentTimeout;
};

// Binds the handlers of the folder-grant, app-grant and consent-card commands to their rows of the command table.
// An allowed app grant pins the identity `screen` reads.
void bind_grant_commands(cmd::CommandBinder& binder, std::shared_ptr<windowing::Screen> screen,
                         const GrantCommandOptions& options = {});

}  // namespace corvu::permissions
