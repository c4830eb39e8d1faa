#include "workspace/workspace_commands.h"

#include "common/paths.h"
#include "permissions/granted_folders.h"
#include "platform/shell/app_handle.h"
#include "workspace/folders.h"

namespace corvu::workspace {
namespace {

constexpr std::string_view kSchemeRefused = "URLs and custom schemes are not allowed";
constexpr std::string_view kUncRefused = "UNC paths are not allowed";
constexpr std::string_view kOutside = "Path is outside the workspace and granted folders";
constexpr std::string_view kOpenFailed = "Failed to open file: IO error";

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

cmd::CommandResult null_or(Result<void> r) {
  if (!r) return std::move(r).error();
  return OrderedJson(nullptr);
}

}  // namespace

Result<void> open_file(shell::AppHandle& app, const std::string& path) {
  if (path.find("://") != std::string::npos) return Error(std::string(kSchemeRefused));
  if (path.size() >= 11 && starts_with(path, "javascript:")) return Error(std::string(kSchemeRefused));
  if (path.size() >= 5 && starts_with(path, "data:")) return Error(std::string(kSchemeRefused));
  if (path.size() >= 2 && (starts_with(path, "\\\\") || starts_with(path, "//")))
    return Error(std::string(kUncRefused));
  // Check and open one and the same text: the canonical absolute path, as a file address. It
  // always begins "file:///", so it can never reach a program as an option.
  auto canonical = paths::canonical(path);
  if (!canonical.ok() || !canonical.value().is_absolute()) return Error(std::string(kOutside));
  if (!permissions::is_path_allowed(canonical.value().string())) return Error(std::string(kOutside));
  if (!app.open_with_default(paths::file_uri(canonical.value().string())).ok()) return Error(std::string(kOpenFailed));
  return ok();
}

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

  binder.bind("open_file", [](const cmd::Call& call) -> cmd::CommandResult {
    return null_or(open_file(*call.app, call.args.text("path")));
  });
}

}  // namespace corvu::workspace
