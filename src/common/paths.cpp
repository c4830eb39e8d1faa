#include "common/paths.h"

#include <system_error>
#include <vector>

namespace corvu::paths {
namespace fs = std::filesystem;

namespace {

// Components with repeated separators and "." dropped; `rooted` tells an absolute path.
struct Parts {
  bool rooted = false;
  std::vector<std::string> names;
};

Parts split(const fs::path& p) {
  Parts out;
  const std::string& s = p.native();
  out.rooted = !s.empty() && s.front() == '/';
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t j = s.find('/', i);
    if (j == std::string::npos) j = s.size();
    std::string name = s.substr(i, j - i);
    if (!name.empty() && name != ".") out.names.push_back(std::move(name));
    i = j + 1;
  }
  return out;
}

}  // namespace

bool valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (len == 0 || i + len > s.size()) return false;
    char32_t cp = len == 1 ? c : c & (0x7F >> len);
    for (std::size_t k = 1; k < len; ++k) {
      auto d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}


std::optional<std::string> final_name(const fs::path& p) {
  Parts parts = split(p);
  if (parts.names.empty() || parts.names.back() == "..") return std::nullopt;
  return parts.names.back();
}

std::optional<fs::path> parent(const fs::path& p) {
  Parts parts = split(p);
  if (parts.names.empty()) return std::nullopt;
  std::string out = parts.rooted ? "/" : "";
  for (std::size_t i = 0; i + 1 < parts.names.size(); ++i) {
    if (i > 0) out += '/';
    out += parts.names[i];
  }
  return fs::path(out);
}

Result<fs::path> canonical(const fs::path& p) {
  std::error_code ec;
  if (p.empty()) return Error(os_error_text(std::make_error_code(std::errc::no_such_file_or_directory)));
  fs::path c = fs::canonical(p, ec);
  if (ec) return Error(os_error_text(ec));
  return c;
}

bool lies_under(const fs::path& p, const fs::path& folder) {
  Parts a = split(p);
  Parts b = split(folder);
  if (a.rooted != b.rooted || a.names.size() < b.names.size()) return false;
  for (std::size_t i = 0; i < b.names.size(); ++i)
    if (a.names[i] != b.names[i]) return false;
  // A ".." below the folder climbs back out of it, so such a path does not lie under it.
  for (std::size_t i = b.names.size(); i < a.names.size(); ++i)
    if (a.names[i] == "..") return false;
  return true;
}

bool exists(const fs::path& p) {
  if (p.empty()) return false;
  std::error_code ec;
  auto st = fs::status(p, ec);
  return !ec && st.type() != fs::file_type::not_found;
}

bool is_dangling_link(const fs::path& p) {
  std::error_code ec;
  return fs::symlink_status(p, ec).type() == fs::file_type::symlink && !paths::exists(p);
}

std::string display_text(const fs::path& p) {
  const std::string& s = p.native();
  if (valid_utf8(s)) return s;
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (len != 0 && i + len <= s.size() && valid_utf8(std::string_view(s).substr(i, len))) {
      out.append(s, i, len);
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

}  // namespace corvu::paths
