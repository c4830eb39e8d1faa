#include "app/own_commands.h"
#include "common/json_limits.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <system_error>
#include <vector>

#include "perception/watch_state.h"
#include "workspace/beneath.h"
#include "workspace/folders.h"
#include "permissions/granted_folders.h"
#include "workspace/ke_index.h"
#include "workspace/skills.h"

namespace corvu::app {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kSchemeRefused = "URLs and custom schemes are not allowed";
constexpr std::string_view kUncRefused = "UNC paths are not allowed";
constexpr std::string_view kOutside = "Path is outside the workspace and granted folders";
constexpr std::string_view kOpenFailed = "Failed to open file: IO error";

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (len == 0 || i + len > s.size()) return false;
    std::uint32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    for (std::size_t k = 1; k < len; ++k) {
      auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc >> 6) != 0x2) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    static constexpr std::uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

cmd::CommandResult open_file_command(const cmd::Call& call) {
  auto done = open_file(*call.app, call.args.text("path"));
  if (!done.ok()) return std::move(done).error();
  return OrderedJson(nullptr);
}

// A refused folder answers the stored list; a workspace file that cannot be read or written (a
// full disk) answers its sentence, so a grant or revoke never looks made when it was not.
cmd::CommandResult grant_folder_access(const cmd::Call& call) {
  auto granted = permissions::grant_folder_checked(call.args.text("path"), call.args.text("label"));
  if (!granted.ok()) return Error(granted.error().message);
  return OrderedJson(granted.value());
}

cmd::CommandResult revoke_folder_access(const cmd::Call& call) {
  auto remaining = permissions::revoke_folder(call.args.text("path"));
  if (!remaining.ok()) return Error(remaining.error().message);
  return OrderedJson(remaining.value());
}

cmd::CommandResult cleanup_ke_duplicates(const cmd::Call& call) {
  int removed = workspace::KeIndex::instance().keep_only(call.args.text("keId"), call.args.text("keepPath"));
  return OrderedJson(static_cast<std::uint32_t>(removed > 0 ? 1 : 0));
}

cmd::CommandResult sync_all_skills_to_disk(const cmd::Call& call) {
  auto parsed = parse_json_limited(call.args.text("skillsJson"));
  if (!parsed) return Error("Invalid JSON: " + parsed.error().message);
  const Json& skills = parsed.value();
  if (!skills.is_array())
    return Error(std::string("Invalid JSON: invalid type: ") + skills.type_name() + ", expected a sequence");

  const fs::path folder = workspace::skills_dir();
  std::error_code ec;
  fs::create_directories(folder, ec);

  std::uint32_t total = 0;
  std::optional<Error> not_saved;  // the first skill that could not be saved (its old files stay)
  std::set<std::string, std::less<>> slugs;
  for (const auto& skill : skills) {
    auto slug = skill.is_object() && skill.contains("slug") && skill["slug"].is_string()
                    ? skill["slug"].get<std::string>()
                    : std::string("unknown");
    slugs.insert(slug);
    auto written = workspace::write_skill_files(skill.dump(-1, ' ', false, Json::error_handler_t::replace), folder);
    if (written.ok())
      total += written.value();
    else if (written.error().kind == workspace::kSkillNotSaved && !not_saved)
      not_saved = written.error();
  }

  // Remove the folders of skills that are no longer in the list. A link is removed as a link;
  // what it points at is never touched.
  fs::directory_iterator it(folder, ec);
  if (ec) {
    if (not_saved) return *not_saved;
    return OrderedJson(total);
  }
  std::vector<fs::path> stale;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code sec;
    if (!it->is_directory(sec)) continue;  // follows links: a link to a folder counts
    std::string name = it->path().filename().string();
    if (!valid_utf8(name) || slugs.contains(name)) continue;
    stale.push_back(it->path());
  }
  // Removed through the folder's descriptor, so a folder swapped for a link meanwhile loses the
  // link, never what it points at.
  if (auto dir = workspace::beneath::Dir::open(folder)) {
    for (const auto& p : stale) (void)workspace::beneath::remove_tree(*dir, p.filename().native());
  }
  if (not_saved) return *not_saved;
  return OrderedJson(total);
}

cmd::CommandResult local_watch_status(const cmd::Call&) { return perception::to_json(perception::watch_status()); }

}  // namespace

std::string file_uri(std::string_view absolute_path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "file://";
  for (char ch : absolute_path) {
    auto c = static_cast<unsigned char>(ch);
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                 c == '.' || c == '_' || c == '~' || c == '/';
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

Result<void> open_file(shell::AppHandle& app, const std::string& path) {
  if (path.find("://") != std::string::npos) return Error(std::string(kSchemeRefused));
  if (path.size() >= 11 && starts_with(path, "javascript:")) return Error(std::string(kSchemeRefused));
  if (path.size() >= 5 && starts_with(path, "data:")) return Error(std::string(kSchemeRefused));
  if (path.size() >= 2 && (starts_with(path, "\\\\") || starts_with(path, "//"))) return Error(std::string(kUncRefused));
  // Check and open one and the same text: the canonical absolute path, as a file address. It
  // always begins "file:///", so it can never reach a program as an option.
  auto canonical = paths::canonical(path);
  if (!canonical.ok() || !canonical.value().is_absolute()) return Error(std::string(kOutside));
  if (!permissions::is_path_allowed(canonical.value().string())) return Error(std::string(kOutside));
  if (!app.open_with_default(file_uri(canonical.value().string())).ok()) return Error(std::string(kOpenFailed));
  return ok();
}

void bind_own_commands(cmd::CommandBinder& binder) {
  binder.bind("open_file", open_file_command);
  binder.bind("grant_folder_access", grant_folder_access);
  binder.bind("revoke_folder_access", revoke_folder_access);
  binder.bind("cleanup_ke_duplicates", cleanup_ke_duplicates);
  binder.bind("sync_all_skills_to_disk", sync_all_skills_to_disk);
  binder.bind("local_watch_status", local_watch_status);
}

}  // namespace corvu::app
