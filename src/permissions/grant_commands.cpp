#include "permissions/grant_commands.h"

#include <exception>

#include "common/paths.h"
#include "permissions/app_grants.h"
#include "permissions/granted_folders.h"
#include "permissions/workspace_file.h"
#include "platform/shell/app_handle.h"

namespace corvu::permissions {
namespace {

// Runs a blocking-pool step, answering a failure of the step itself with `lead` + its reason.
template <class F>
cmd::CommandResult guarded(std::string_view lead, F&& step) {
  try {
    return step();
  } catch (const std::exception& e) {
    return Error(std::string(lead) + e.what());
  } catch (...) {
    return Error(std::string(lead) + "the task ended without an answer.");
  }
}

cmd::CommandResult null_or(Result<void> r) {
  if (!r) return std::move(r).error();
  return OrderedJson(nullptr);
}

}  // namespace

void bind_grant_commands(cmd::CommandBinder& binder, std::shared_ptr<windowing::Screen> screen,
                         const GrantCommandOptions& options) {
  // A refused folder answers the stored list; a workspace file that cannot be read or written (a
  // full disk) answers its sentence, so a grant or revoke never looks made when it was not.
  binder.bind("grant_folder_access", [](const cmd::Call& call) -> cmd::CommandResult {
    auto granted = grant_folder_checked(call.args.text("path"), call.args.text("label"));
    if (!granted.ok()) return Error(granted.error().message);
    return OrderedJson(granted.value());
  });

  binder.bind("revoke_folder_access", [](const cmd::Call& call) -> cmd::CommandResult {
    auto remaining = revoke_folder(call.args.text("path"));
    if (!remaining.ok()) return Error(remaining.error().message);
    return OrderedJson(remaining.value());
  });

  binder.bind("is_path_accessible", [](const cmd::Call& call) -> cmd::CommandResult {
    return OrderedJson(is_path_accessible(call.args.text("path")));
  });

  binder.bind("local_revoke_app", [](const cmd::Call& call) -> cmd::CommandResult {
    auto revoked = revoke_app(call.args.text("bundleId"));
    if (!revoked) return revoked.error().to_error();
    return OrderedJson(nullptr);
  });

  binder.bind("local_list_app_grants",
              [](const cmd::Call&) -> cmd::CommandResult { return OrderedJson(list_app_grants()); });

  // The two consent rows run on the blocking pool (the dispatcher puts them there); the consent
  // wait blocks that thread, never the main thread.
  auto timeout = options.folder_consent_timeout;
  binder.bind("local_ensure_folder", [timeout](const cmd::Call& call) -> cmd::CommandResult {
    return guarded("Folder check failed: ", [&] {
      return null_or(
          check_folder_grant(call.args.text("path"), call.args.text("action"), timeout, call.args.opt_text("actor")));
    });
  });

  binder.bind("local_grant_request_respond", [screen](const cmd::Call& call) -> cmd::CommandResult {
    return guarded("Grant response failed: ", [&] {
      return null_or(answer_grant_request(call.args.text("nonce"), call.args.boolean("allow"),
                                          [&](GrantKind kind, const std::string& subject, const std::string& name) {
                                            return answer_grant_allow(*screen, kind, subject, name);
                                          }));
    });
  });
}

}  // namespace corvu::permissions
