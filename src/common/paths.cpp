#include "common/paths.h"
#include "common/utf8.h"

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

bool valid_utf8(std::string_view s) { return utf8::is_valid(s); }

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

std::string display_text(const fs::path& p) { return utf8::lossy(p.native()); }

std::string file_uri(std::string_view absolute_path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "file://";
  for (char ch : absolute_path) {
    auto c = static_cast<unsigned char>(ch);
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
                 c == '_' || c == '~' || c == '/';
    if (plain) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

}  // namespace corvu::paths
