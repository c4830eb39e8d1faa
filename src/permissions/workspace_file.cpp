/*
 * Resolves the workspace root and configuration folder, and builds and prints the workspace
 * document. The override acts twice: it names the root, and it also pulls the configuration folder
 * inside that root. The mutex is only handed out here; callers lock it around their own read and
 * write.
 */
#include "permissions/workspace_file.h"

#include <chrono>
#include <cstdlib>
#include <optional>

#include "common/known_folders.h"
#include "common/paths.h"

namespace corvu::permissions {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kWorkspaceDirVar = "CORVU_WORKSPACE_DIR";
constexpr std::string_view kDefaultRootName = "CorvuOS";

// The value of CORVU_WORKSPACE_DIR when set and valid UTF-8 (the empty value included).
std::optional<std::string> workspace_dir_override() {
  // getenv needs a terminated string, which a string_view does not promise, hence the temporary
  // std::string.
  const char* v = std::getenv(std::string(kWorkspaceDirVar).c_str());
  if (!v) return std::nullopt;
  std::string value(v);
  // Invalid UTF-8 counts as unset, so root and configuration folder fall back together.
  if (!paths::valid_utf8(value)) return std::nullopt;
  return value;
}

}  // namespace

fs::path workspace_root() {
  std::string name = workspace_dir_override().value_or(std::string(kDefaultRootName));
  fs::path base = known_folders::profile().value_or(fs::path("/tmp"));
  return base / name;
}

fs::path config_dir() {
  // Tested before the app-data folder, so an override "Test" keeps its configuration in
  // <profile>/Test/.config.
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
  auto secs =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return secs < 0 ? 0 : static_cast<std::int64_t>(secs);
}

std::string unix_seconds_text() { return std::to_string(unix_seconds()); }

Json default_workspace_document(std::int64_t unix_seconds) {
  Json doc = Json::object();
  doc["created_at"] = std::to_string(unix_seconds < 0 ? 0 : unix_seconds);
  doc["granted_folders"] = Json::array();
  doc["version"] = "1.0.0";
  return doc;
}

std::string format_workspace_document(const Json& doc) {
  // With the replace handler, invalid UTF-8 in a string becomes U+FFFD; the default handler would
  // throw.
  return doc.dump(2, ' ', false, Json::error_handler_t::replace);
}

}  // namespace corvu::permissions
