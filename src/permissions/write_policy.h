#pragma once
// Before a companion's file write touches the disk: may this path be written, and which exact
// path is to be written. Built afresh for every question from the workspace root, the
// configuration folder and the granted folders.

#include <cstdint>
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
// kind 4 sensitive, kind 5 the program's own configuration (the agent's included), kind 6 a place
// where a file runs as a program, kind 0 outside the grants (also for paths that cannot be
// resolved or whose names would climb out).
PolicyResult<std::filesystem::path> check_write_path(std::string_view path, bool may_create);
enum class Access : std::uint8_t { read, write };

// Judges a canonical path: sensitive (4), protected or the program's own data (5); for a write
// also the agent's configuration (5) and the places where a file runs as a program (6); then
// under the root or a granted folder (the path), otherwise 0.
PolicyResult<std::filesystem::path> check_path_policy(const PathPolicy& policy,
                                                      const std::filesystem::path& canonical_path,
                                                      Access access = Access::write);
PolicyError outside_grants_error();

}  // namespace corvu::permissions
