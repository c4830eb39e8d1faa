#pragma once
// Folders the user granted outside the workspace, kept in workspace.json and mirrored as links in
// <root>/.access, and the questions whether a path may be accessed. The list is read from disk on
// every question; every change is a locked read, change and atomic rewrite of the file.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "permissions/sensitive_paths.h"

namespace corvu::permissions {

struct GrantedFolder {
  std::string path;  // exactly as given; not canonical
  std::string label;
  std::string granted_at;  // Unix seconds as text

  bool operator==(const GrantedFolder&) const = default;
};
// Page replies: keys path, label, granted_at in that order.
void to_json(OrderedJson& j, const GrantedFolder& v);
// Strict: each of the three keys present and a string (throws nlohmann type_error otherwise).
void from_json(const OrderedJson& j, GrantedFolder& v);
void from_json(const Json& j, GrantedFolder& v);

// The stored list; any problem (missing, unreadable, malformed) reads as no folder granted.
std::vector<GrantedFolder> load_granted_folders();
// The stored list, telling a missing file (empty list) from one that cannot be used (error).
Result<std::vector<GrantedFolder>> read_granted_folders();
// Replaces the stored list, keeping every other key of workspace.json. A missing file is created
// with the default document; a file that cannot be parsed (or is not an object) is left as it is
// and reported.
Result<void> save_granted_folders(const std::vector<GrantedFolder>& folders);
// Removes every entry whose path equals `path` byte for byte; others keep their order.
void remove_granted_folder(std::vector<GrantedFolder>& folders, std::string_view path);

// Grants a folder and answers the stored list afterwards. Sensitive paths, paths under the
// workspace root and paths already granted leave the list unchanged. When the file cannot be
// used the answer is the error; nothing is answered that was not stored.
Result<std::vector<GrantedFolder>> grant_folder_checked(const std::string& path, const std::string& label);
// As grant_folder_checked; on failure answers the list as stored (possibly empty).
std::vector<GrantedFolder> grant_folder(const std::string& path, const std::string& label);
// Removes every entry with this exact path, saves, removes the .access link that points at it,
// and answers the stored list; the error when the file could not be written.
Result<std::vector<GrantedFolder>> revoke_folder(const std::string& path);

// The program's own configuration folders: the configuration folder and the workspace's .config,
// each canonical where it resolves and as written otherwise.
std::vector<std::filesystem::path> own_configuration_folders();
// Whether `folder` (canonical, or a text as given) is one of those folders, lies inside one or
// holds one. Such a folder is never raised on a card and never granted; a stored grant of one is
// ignored, so the pairing code and the grant files never reach a companion through it.
bool touches_own_configuration(const std::filesystem::path& folder);

// The canonical path is not sensitive and lies under the canonical workspace root or under a
// canonical granted folder. False for paths that do not exist.
bool is_path_allowed(const std::string& path);
// The text-level twin: resolves nothing; compares the path as given with the root and the
// granted paths as stored.
bool is_path_accessible(const std::string& path);

}  // namespace corvu::permissions
