#include "workspace/folders.h"

#include <chrono>
#include <cstdlib>

#include "common/atomic_file.h"
#include "common/known_folders.h"
#include "platform/shell/app_handle.h"

namespace corvu::workspace {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kWorkspaceDirVar = "CORVU_WORKSPACE_DIR";
constexpr std::string_view kDefaultRootName = "CorvuOS";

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

// The value of CORVU_WORKSPACE_DIR when set and valid UTF-8 (the empty value included).
std::optional<std::string> workspace_dir_override() {
  const char* v = std::getenv(std::string(kWorkspaceDirVar).c_str());
  if (!v) return std::nullopt;
  std::string value(v);
  if (!valid_utf8(value)) return std::nullopt;
  return value;
}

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

void ignore_error_create(const fs::path& p) {
  std::error_code ec;
  fs::create_directories(p, ec);
}

std::string percent_encode_path(const std::string& s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
                c == '-' || c == '_' || c == '.' || c == '~';
    if (keep) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

}  // namespace

// ---- Path rules -----------------------------------------------------------------------------
namespace paths {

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

}  // namespace paths

// ---- Folders ----------------------------------------------------------------------------------

fs::path workspace_root() {
  std::string name = workspace_dir_override().value_or(std::string(kDefaultRootName));
  fs::path base = known_folders::profile().value_or(fs::path("/tmp"));
  return base / name;
}

fs::path config_dir() {
  if (workspace_dir_override()) return workspace_root() / ".config";
  if (auto roaming = known_folders::roaming_app_data()) return *roaming / std::string(kDefaultRootName);
  return workspace_root() / ".config";
}

fs::path workspace_file() { return config_dir() / "workspace.json"; }

std::mutex& workspace_file_mutex() {
  static std::mutex m;
  return m;
}

std::int64_t unix_seconds() {
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count();
  return secs < 0 ? 0 : static_cast<std::int64_t>(secs);
}

std::string unix_seconds_text() { return std::to_string(unix_seconds()); }

void to_json(OrderedJson& j, const WorkspaceInit& v) {
  j = OrderedJson::object();
  j["created"] = v.created;
  j["root_path"] = v.root_path;
}

void to_json(OrderedJson& j, const WorkspaceInfo& v) {
  j = OrderedJson::object();
  j["root_path"] = v.root_path;
  j["workspace_path"] = v.workspace_path;
  j["exists"] = v.exists;
  j["granted_folders"] = v.granted_folders;
  j["storage_bytes"] = v.storage_bytes;
}

Json default_workspace_document(std::int64_t unix_seconds) {
  Json doc = Json::object();
  doc["created_at"] = std::to_string(unix_seconds < 0 ? 0 : unix_seconds);
  doc["granted_folders"] = Json::array();
  doc["version"] = "1.0.0";
  return doc;
}

std::string format_workspace_document(const Json& doc) {
  return doc.dump(2, ' ', false, Json::error_handler_t::replace);
}

WorkspaceInit ensure_workspace() {
  fs::path root = workspace_root();
  bool created = !paths::exists(root);
  for (const char* rel : {"workspace", "workspace/knowledge", "workspace/skills", ".config", ".access"})
    ignore_error_create(root / rel);
  if (created) {
    // A missing root starts a fresh workspace, and with it a fresh list of granted folders.
    fs::path config = config_dir();
    ignore_error_create(config);
    Json doc = default_workspace_document(unix_seconds());
    std::lock_guard lock(workspace_file_mutex());
    (void)write_file_atomic(config / "workspace.json", format_workspace_document(doc));
  }
  return WorkspaceInit{created, paths::display_text(root)};
}

WorkspaceInfo workspace_info() {
  fs::path root = workspace_root();
  WorkspaceInfo info;
  info.root_path = paths::display_text(root);
  info.workspace_path = paths::display_text(root / "workspace");
  info.granted_folders = load_granted_folders();
  info.storage_bytes = workspace_storage_bytes(root / "workspace");
  std::error_code ec;
  info.exists = fs::status(root, ec).type() != fs::file_type::not_found && !ec;
  return info;
}

std::uint64_t workspace_storage_bytes(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return 0;
  std::uint64_t total = 0;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    std::error_code entry_ec;
    auto st = it->symlink_status(entry_ec);
    if (entry_ec) continue;
    if (st.type() == fs::file_type::directory) {
      total += workspace_storage_bytes(it->path());
    } else if (st.type() == fs::file_type::regular) {
      auto size = it->file_size(entry_ec);
      if (!entry_ec) total += size;
    }
    // Links count 0: they are never followed.
  }
  return total;
}

Result<fs::path> check_workspace_path(const fs::path& base, const fs::path& target) {
  auto canonical_base = paths::canonical(base);
  if (!canonical_base) return Error("Workspace root not found: " + canonical_base.error().message);
  fs::path current = target;
  std::vector<std::string> pending;
  while (!paths::exists(current)) {
    if (paths::is_dangling_link(current)) return Error("Path escapes workspace: " + paths::display_text(target));
    auto name = paths::final_name(current);
    auto up = paths::parent(current);
    if (!name || !up) return Error("Invalid path");
    pending.push_back(std::move(*name));
    current = std::move(*up);
  }
  auto resolved = paths::canonical(current);
  if (!resolved) return Error("Path resolution failed: " + resolved.error().message);
  fs::path result = std::move(resolved.value());
  for (auto it = pending.rbegin(); it != pending.rend(); ++it) {
    if (*it == "." || *it == ".." || *it == "/" || *it == "\\") return Error("Path traversal not allowed");
    result /= *it;
  }
  if (!paths::lies_under(result, canonical_base.value()))
    return Error("Path escapes workspace: " + paths::display_text(target));
  return result;
}

Result<void> validate_folder_name(std::string_view name) {
  if (name.find("..") != std::string_view::npos) return Error("Invalid folder name");
  if (name.empty()) return ok();
  if (name.front() == '\\' || name.front() == '/') return Error("Invalid folder name");
  if (name.find(':') != std::string_view::npos) return Error("Invalid folder name");
  return ok();
}

Result<void> open_workspace_folder(shell::AppHandle& app, std::string_view subfolder) {
  if (!subfolder.empty()) CORVU_TRY_VOID(validate_folder_name(subfolder));
  fs::path folder = workspace_root() / "workspace";
  if (!subfolder.empty()) folder /= std::string(subfolder);
  std::error_code ec;
  fs::path absolute = fs::absolute(folder, ec);
  if (ec) return Error("Failed to open folder: " + paths::os_error_text(ec));
  auto opened = app.open_with_default("file://" + percent_encode_path(absolute.string()));
  if (!opened) return Error("Failed to open folder: " + opened.error().message);
  return ok();
}

}  // namespace corvu::workspace
