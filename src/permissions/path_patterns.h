#pragma once
// Patterns over a path's components, matched without touching the file system: a run of
// components anywhere in the path ("share/applications"), a final name, or a name's ending.
// Names compare after ASCII lower-casing, so a folder on a case-blind file system is caught too;
// a pattern element ending in "*" matches every name that starts with the rest.

#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace corvu::permissions {

// The path's names, lower-cased (ASCII), without the root and "." components.
std::vector<std::string> lower_components(const std::filesystem::path& path);

bool name_matches(std::string_view name, std::string_view pattern);
// The run of `pattern` appears in `components`, names matched by name_matches.
bool has_run(const std::vector<std::string>& components, std::initializer_list<std::string_view> pattern);
bool has_run(const std::vector<std::string>& components, const std::vector<std::string_view>& pattern);

// Whether `path` is `folder` or lies inside it, on their texts (`folder` absolute; empty never).
bool lies_in_text(const std::filesystem::path& path, const std::filesystem::path& folder);

}  // namespace corvu::permissions
