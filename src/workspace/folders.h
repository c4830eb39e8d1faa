#pragma once
// The workspace layout, its summary for the page, and the two guards the knowledge and skill
// code runs before touching the disk.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/paths.h"
#include "common/result.h"
#include "permissions/granted_folders.h"
#include "permissions/workspace_file.h"

namespace corvu::shell {
class AppHandle;
}

namespace corvu::workspace {

using permissions::config_dir;
using permissions::unix_seconds;
using permissions::unix_seconds_text;
using permissions::workspace_file;
using permissions::workspace_root;

struct WorkspaceInit {
  bool created = false;
  std::string root_path;
};
void to_json(OrderedJson& j, const WorkspaceInit& v);

struct WorkspaceInfo {
  std::string root_path;
  std::string workspace_path;
  bool exists = false;
  std::vector<permissions::GrantedFolder> granted_folders;
  std::uint64_t storage_bytes = 0;
};
void to_json(OrderedJson& j, const WorkspaceInfo& v);

// Creates the layout (errors ignored); when the root was missing, writes the default
// workspace.json. Never fails.
WorkspaceInit ensure_workspace();
WorkspaceInfo workspace_info();
// Folders nested deeper than this below the folder a walk starts in are not walked (the
// knowledge scan and the watcher stop at the same depth): what a hostile tree costs stays linear.
inline constexpr int kMaxFolderDepth = 256;

// Bytes of the files under `folder` (to kMaxFolderDepth levels), links never followed; 0 for a
// missing or unlistable folder.
std::uint64_t workspace_storage_bytes(const std::filesystem::path& folder);

// The target in canonical form (missing trailing names appended) when it lies under the
// canonical `base`; else one of "Workspace root not found: {}", "Path resolution failed: {}",
// "Invalid path", "Path traversal not allowed", "Path escapes workspace: {}".
Result<std::filesystem::path> check_workspace_path(const std::filesystem::path& base,
                                                   const std::filesystem::path& target);
// Removes what an interrupted save left behind in `folders` and below them: the temporary files
// and staging folders that carry our own temporary names (common/atomic_file.h), and finishes or
// rolls back a swap of two renames that stopped halfway (a folder set aside goes back when its
// name is free and is removed otherwise). Links are not followed. Answers how many it handled.
// Run at start, before anything saves.
std::size_t sweep_stale_temp_files(const std::vector<std::filesystem::path>& folders);

// Refuses a path text longer than the system's limit for one path, or holding a name longer than
// its limit for one name: "Path is too long: the system allows {} bytes in a path and {} in a name."
Result<void> check_path_length(const std::filesystem::path& target);
// Refuses ".." anywhere, a leading "/" or "\", and ":" with "Invalid folder name"; empty is fine.
Result<void> validate_folder_name(std::string_view name);
// Opens <root>/workspace[/subfolder] with the desktop's default handler (never a shell).
Result<void> open_workspace_folder(shell::AppHandle& app, std::string_view subfolder);

}  // namespace corvu::workspace
