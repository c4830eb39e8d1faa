#include "workspace/workspace_commands.h"

#include "platform/shell/app_handle.h"
#include "workspace/folders.h"

namespace corvu::workspace {
namespace {

cmd::CommandResult null_or(Result<void> r) {
  if (!r) return std::move(r).error();
  return OrderedJson(nullptr);
}

}  // namespace

void bind_workspace_commands(cmd::CommandBinder& binder) {
  binder.bind("init_workspace", [](const cmd::Call&) -> cmd::CommandResult { return OrderedJson(ensure_workspace()); });

  binder.bind("get_workspace_info",
              [](const cmd::Call&) -> cmd::CommandResult { return OrderedJson(workspace_info()); });

  binder.bind("open_workspace_folder", [](const cmd::Call& call) -> cmd::CommandResult {
    shell::AppHandle* app = call.app ? call.app : shell::stored_app_handle();
    std::string subfolder = call.args.text("subfolder");
    if (!app) {
      if (!subfolder.empty()) CORVU_TRY_VOID(validate_folder_name(subfolder));
      return Error("Failed to open folder: the app is still starting.");
    }
    return null_or(open_workspace_folder(*app, subfolder));
  });

}

}  // namespace corvu::workspace
