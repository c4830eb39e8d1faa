/*
 * Reduces a path to a list of lower-cased names and searches that list for consecutive names that
 * fit a pattern. Only the path side is lower-cased, so a pattern holding an ASCII capital never
 * matches what lower_components returns.
 */
#include "permissions/path_patterns.h"

#include "common/paths.h"

namespace corvu::permissions {
namespace fs = std::filesystem;

namespace {

std::string lower_ascii_name(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

template <class Pattern>
bool run_at(const std::vector<std::string>& comps, std::size_t at, const Pattern& pattern) {
  std::size_t i = at;
  for (std::string_view p : pattern) {
    if (i >= comps.size() || !name_matches(comps[i], p)) return false;
    ++i;
  }
  return true;
}

template <class Pattern>
bool has_run_of(const std::vector<std::string>& comps, const Pattern& pattern) {
  const std::size_t n = pattern.size();
  // An empty pattern would fit at every position, so it counts as no match.
  if (n == 0 || n > comps.size()) return false;
  for (std::size_t at = 0; at + n <= comps.size(); ++at)
    if (run_at(comps, at, pattern)) return true;
  return false;
}

}  // namespace

std::vector<std::string> lower_components(const fs::path& path) {
  std::vector<std::string> out;
  // A trailing slash gives an empty last part, skipped below; ".." stays as a name.
  for (const auto& part : path.relative_path()) {
    const std::string& name = part.native();
    if (name.empty() || name == ".") continue;
    out.push_back(lower_ascii_name(name));
  }
  return out;
}

bool name_matches(std::string_view name, std::string_view pattern) {
  // A lone "*" leaves an empty prefix and so matches every name; a "*" elsewhere is an ordinary
  // character.
  if (!pattern.empty() && pattern.back() == '*') return name.starts_with(pattern.substr(0, pattern.size() - 1));
  return name == pattern;
}

bool has_run(const std::vector<std::string>& components, std::initializer_list<std::string_view> pattern) {
  return has_run_of(components, pattern);
}

bool has_run(const std::vector<std::string>& components, const std::vector<std::string_view>& pattern) {
  return has_run_of(components, pattern);
}

bool lies_in_text(const fs::path& path, const fs::path& folder) {
  if (folder.empty() || !folder.is_absolute()) return false;
  // Folding ".." first makes /a/b/../../c count as /c, not as something inside /a.
  return paths::lies_under(path.lexically_normal(), folder.lexically_normal());
}

}  // namespace corvu::permissions
