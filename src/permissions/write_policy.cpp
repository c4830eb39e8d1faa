/*
 * Decides whether a path may be used and returns the exact path to use. check_write_path first
 * turns the request into a canonical path, rebuilding names that do not exist yet, then has
 * check_path_policy judge it against a policy built at that moment. Failures to resolve end as the
 * plain outside-grants refusal.
 */
#include "permissions/write_policy.h"

#include "common/paths.h"
#include "permissions/code_places.h"
#include "permissions/granted_folders.h"
#include "permissions/sensitive_paths.h"
#include "permissions/stall_guard.h"
#include "permissions/workspace_file.h"

namespace corvu::permissions {
namespace fs = std::filesystem;

namespace {

fs::path canonical_or_given(const fs::path& p) {
  auto c = paths::canonical(p);
  return c ? std::move(c).value() : p;
}

// Each path lying under the other leaves only equality, compared by whole components.
bool same_components(const fs::path& a, const fs::path& b) {
  return paths::lies_under(a, b) && paths::lies_under(b, a);
}

}  // namespace

PolicyError outside_grants_error() { return PolicyError::of(PolicyKind::outside_grants); }

PathPolicy build_path_policy() {
  PathPolicy policy;
  fs::path root = workspace_root();
  auto canonical_root = paths::canonical(root);
  policy.root_resolved = canonical_root.ok();
  policy.root = canonical_root ? std::move(canonical_root).value() : root;
  for (const auto& f : load_granted_folders()) {
    // A stored grant of the program's own configuration (or a folder holding it) admits nothing.
    if (touches_own_configuration(fs::path(f.path))) continue;
    // A missing or stalled folder is left out of this policy only; the next question builds a new
    // one and tries again.
    if (auto c = canonical_grant(f.path)) policy.granted.push_back(std::move(*c));
  }
  policy.protected_folders.push_back(canonical_or_given(policy.root / ".config"));
  policy.protected_folders.push_back(canonical_or_given(policy.root / ".access"));
  // With the override set this is <root>/.config again, already listed above, so it is added only
  // when it differs.
  fs::path config = canonical_or_given(config_dir());
  bool listed = false;
  for (const auto& p : policy.protected_folders) listed = listed || same_components(p, config);
  if (!listed) policy.protected_folders.push_back(std::move(config));
  return policy;
}

// Refusals come before admissions: a grant that contains a protected or sensitive path must not
// let it through. The path has to be canonical already, since the comparisons work on its
// components and resolve no links.
PolicyResult<fs::path> check_path_policy(const PathPolicy& policy, const fs::path& canonical_path, Access access) {
  if (is_sensitive_path(canonical_path.native())) return PolicyError::of(PolicyKind::sensitive_path);
  for (const auto& p : policy.protected_folders)
    if (paths::lies_under(canonical_path, p)) return PolicyError::of(PolicyKind::own_configuration);
  // The program's own data, and for a write what the agent reads as its settings and
  // instructions, are the program's configuration wherever they lie.
  if (is_program_data(canonical_path)) return PolicyError::of(PolicyKind::own_configuration);
  if (access == Access::write && is_agent_configuration(canonical_path))
    return PolicyError::of(PolicyKind::own_configuration);
  // A read gets nullopt here and falls through to the root and grant checks.
  if (auto kind = access == Access::write ? code_place_kind(canonical_path) : std::nullopt)
    return PolicyError{code_place_refusal(*kind), PolicyKind::runs_code};
  if (policy.root_resolved && paths::lies_under(canonical_path, policy.root)) return canonical_path;
  for (const auto& g : policy.granted)
    if (paths::lies_under(canonical_path, g)) return canonical_path;
  return outside_grants_error();
}

PolicyResult<fs::path> check_write_path(std::string_view path, bool may_create) {
  fs::path target{std::string(path)};
  if (may_create && !path.empty() && !paths::exists(target)) {
    fs::path current = target;
    std::vector<std::string> pending;
    while (!paths::exists(current)) {
      // A link whose target is missing looks like a missing name, but a write would follow it to a
      // place never judged.
      if (paths::is_dangling_link(current)) return outside_grants_error();
      auto name = paths::final_name(current);
      auto up = paths::parent(current);
      if (!name || !up) return outside_grants_error();
      pending.push_back(std::move(*name));
      current = std::move(*up);
    }
    auto resolved = paths::canonical(current);
    if (!resolved) return outside_grants_error();
    fs::path result = std::move(resolved).value();
    // Reverse iterators, not std::views::reverse: clang 14 (the fuzz build) cannot compile
    // libstdc++ 12's range adaptors.
    for (auto it = pending.rbegin(); it != pending.rend(); ++it) {  // NOLINT(modernize-loop-convert)
      // Nothing resolves these names after the ancestor is canonical, so a ".." kept here would
      // pass as text under the root and still climb out on disk.
      if (*it == "." || *it == ".." || it->find_first_of("/\\") != std::string::npos) return outside_grants_error();
      result /= *it;
    }
    return check_path_policy(build_path_policy(), result);
  }
  auto resolved = paths::canonical(target);
  if (!resolved) return outside_grants_error();
  return check_path_policy(build_path_policy(), resolved.value());
}

}  // namespace corvu::permissions
