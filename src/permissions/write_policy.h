#pragma once
// Before a companion's file write touches the disk: may this path be written, and which exact
// path is to be written. Built afresh for every question from the workspace root, the
// configuration folder and the granted folders.

#include <filesystem>
#include <string_view>
#include <vector>

#include "permissions/policy_error.h"

namespace corvu::permissions {

struct PathPolicy {
  std::filesystem::path root;  // canonical, or as given when it cannot be resolved
  // A root that cannot be resolved admits nothing (an unresolved path is never the canonical
  // form of the place a write would land), though its folders stay protected.
  bool root_resolved = false;
  std::vector<std::filesystem::path> granted;            // canonical granted folders, unresolvable ones left out
  std::vector<std::filesystem::path> protected_folders;  // <root>/.config, <root>/.access, config_dir
};

PathPolicy build_path_policy();

// The canonical path to write (missing trailing names appended when `may_create`), or a refusal:
// kind 4 sensitive, kind 5 the program's own configuration, kind 0 outside the grants (also for
// paths that cannot be resolved or whose names would climb out).
PolicyResult<std::filesystem::path> check_write_path(std::string_view path, bool may_create);
// Judges a canonical path: sensitive (4), protected (5), under the root or a granted folder (the
// path), otherwise 0.
PolicyResult<std::filesystem::path> check_path_policy(const PathPolicy& policy,
                                                      const std::filesystem::path& canonical_path);
PolicyError outside_grants_error();

}  // namespace corvu::permissions
