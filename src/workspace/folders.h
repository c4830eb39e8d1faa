#pragma once
// The workspace root, the configuration folder, the workspace layout and its file
// "workspace.json", the path rules every path check of the workspace uses, and the two guards
// the knowledge and skill code runs before touching the disk. Nothing is cached: both folders are
// resolved from the environment on every call, so a change of CORVU_WORKSPACE_DIR applies at once.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/os_error.h"
#include "common/json.h"
#include "common/result.h"
#include "workspace/granted_folders.h"

namespace corvu::shell {
class AppHandle;
}

namespace corvu::workspace {

// ---- Path rules -----------------------------------------------------------------------------
namespace paths {

// The last component when it is an ordinary name; trailing separators and "." components do not
// count. A path ending in "..", the root alone or an empty path has none.
std::optional<std::string> final_name(const std::filesystem::path& p);
// The path without its last component ("." components and trailing separators ignored). The root
// alone and the empty path have none; a single relative name has the empty path as parent.
std::optional<std::filesystem::path> parent(const std::filesystem::path& p);
// The absolute path of the existing file or folder `p` names, every link followed. A missing or
// unreachable path has none; the error is the system's description.
Result<std::filesystem::path> canonical(const std::filesystem::path& p);
// Whether `folder`'s components are the leading components of `p` (a folder lies under itself).
// Compared exactly, component by component, without touching the file system.
bool lies_under(const std::filesystem::path& p, const std::filesystem::path& folder);
// Whether a metadata query on `p`, following links, succeeds.
bool exists(const std::filesystem::path& p);
// Whether `p` is a link whose target does not exist: a write to it would land wherever it points.
bool is_dangling_link(const std::filesystem::path& p);
// The path as UTF-8 text for replies and files; bytes that are not UTF-8 become U+FFFD.
std::string display_text(const std::filesystem::path& p);
// "{system message} (os error {code})", the tail of every passed-on system failure.
using ::corvu::os_error_text;

}  // namespace paths

// ---- Folders ----------------------------------------------------------------------------------

// $HOME (or "/tmp") joined with $CORVU_WORKSPACE_DIR when set and valid UTF-8, else "CorvuOS".
// Never fails, creates nothing.
std::filesystem::path workspace_root();
// <root>/.config when CORVU_WORKSPACE_DIR is set; else the roaming app-data folder joined with
// "CorvuOS"; else <root>/.config. Never fails, creates nothing.
std::filesystem::path config_dir();
// <config>/workspace.json
std::filesystem::path workspace_file();

struct WorkspaceInit {
  bool created = false;
  std::string root_path;
};
void to_json(OrderedJson& j, const WorkspaceInit& v);

struct WorkspaceInfo {
  std::string root_path;
  std::string workspace_path;
  bool exists = false;
  std::vector<GrantedFolder> granted_folders;
  std::uint64_t storage_bytes = 0;
};
void to_json(OrderedJson& j, const WorkspaceInfo& v);

// Creates the layout (errors ignored); when the root was missing, writes the default
// workspace.json. Never fails.
WorkspaceInit ensure_workspace();
WorkspaceInfo workspace_info();
// Bytes of the files under `folder`, links never followed; 0 for a missing or unlistable folder.
std::uint64_t workspace_storage_bytes(const std::filesystem::path& folder);

// The default workspace document: created_at = `unix_seconds` as text, no granted folders,
// version "1.0.0".
Json default_workspace_document(std::int64_t unix_seconds);
// The workspace file format: keys sorted, two-space indent, no final newline.
std::string format_workspace_document(const Json& doc);

// The target in canonical form (missing trailing names appended) when it lies under the
// canonical `base`; else one of "Workspace root not found: {}", "Path resolution failed: {}",
// "Invalid path", "Path traversal not allowed", "Path escapes workspace: {}".
Result<std::filesystem::path> check_workspace_path(const std::filesystem::path& base,
                                                   const std::filesystem::path& target);
// Refuses ".." anywhere, a leading "/" or "\", and ":" with "Invalid folder name"; empty is fine.
Result<void> validate_folder_name(std::string_view name);
// Opens <root>/workspace[/subfolder] with the desktop's default handler (never a shell).
Result<void> open_workspace_folder(shell::AppHandle& app, std::string_view subfolder);

// Unix seconds now; 0 before 1970.
std::int64_t unix_seconds();
// The same as decimal text.
std::string unix_seconds_text();

// Held across every read-change-write of workspace.json, so that writers on different threads
// (page commands, consent answers on the blocking pool) never lose each other's change.
std::mutex& workspace_file_mutex();

}  // namespace corvu::workspace
