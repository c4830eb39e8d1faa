/*
 * Creates and describes the workspace tree, clears leftovers of interrupted writes and checks
 * paths and names before they are used. check_workspace_path turns a target that may not exist yet
 * into a resolved path below its base, after check_path_length has bounded the work;
 * validate_folder_name does the lighter check for open_workspace_folder. The storage count and the
 * sweep both stop descending at kMaxFolderDepth. No state is kept here, but the workspace document
 * is written under the mutex that permissions provides.
 */
#include "workspace/folders.h"

#include <climits>
#include <system_error>

#include "common/atomic_file.h"
#include "platform/shell/app_handle.h"

namespace corvu::workspace {
namespace fs = std::filesystem;

namespace {

// An existing folder is no error, and a real failure is dropped, so callers cannot tell from this
// call whether the folder is there.
void ignore_error_create(const fs::path& p) {
  std::error_code ec;
  fs::create_directories(p, ec);
}

// Works byte by byte: a space (0x20) becomes "%20" and a UTF-8 "é" becomes "%C3%A9". The bytes
// must be unsigned, or those from 0x80 up would give a negative index into kHex. The slash is kept
// so that the path keeps its levels.
std::string percent_encode_path(const std::string& s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' || c == '-' ||
                c == '_' || c == '.' || c == '~';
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

WorkspaceInit ensure_workspace() {
  fs::path root = workspace_root();
  // Read before the loop, which makes the root as a parent of the other folders; tested
  // afterwards, it would miss a fresh start.
  bool created = !paths::exists(root);
  // Runs on each call, not just the first, so a subfolder that was deleted comes back.
  for (const char* rel : {"workspace", "workspace/knowledge", "workspace/skills", ".config", ".access"})
    ignore_error_create(root / rel);
  if (created) {
    // A missing root starts a fresh workspace, and with it a fresh list of granted folders.
    fs::path config = config_dir();
    ignore_error_create(config);
    Json doc = permissions::default_workspace_document(unix_seconds());
    std::lock_guard lock(permissions::workspace_file_mutex());
    (void)write_file_atomic(config / "workspace.json", permissions::format_workspace_document(doc));
  }
  return WorkspaceInit{created, paths::display_text(root)};
}

WorkspaceInfo workspace_info() {
  fs::path root = workspace_root();
  WorkspaceInfo info;
  info.root_path = paths::display_text(root);
  info.workspace_path = paths::display_text(root / "workspace");
  info.granted_folders = permissions::load_granted_folders();
  // A missing or unreadable folder adds nothing to the sum, so this needs no existence test.
  info.storage_bytes = workspace_storage_bytes(root / "workspace");
  std::error_code ec;
  // Both tests are needed: a status that fails for another reason, such as a parent without search
  // permission, has a type other than not_found but sets ec.
  info.exists = fs::status(root, ec).type() != fs::file_type::not_found && !ec;
  return info;
}

std::uint64_t workspace_storage_bytes(const fs::path& folder) {
  // One folder listed at a time, each closed before the next: a deep tree costs its pending
  // names, not an open listing per level. Folders below kMaxFolderDepth are not counted.
  std::uint64_t total = 0;
  std::vector<std::pair<fs::path, int>> pending{{folder, 0}};
  while (!pending.empty()) {
    // Moved out as values because pop_back destroys the element and the emplace_back below may
    // reallocate the vector.
    auto [dir, level] = std::move(pending.back());
    pending.pop_back();
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    // A folder that cannot be listed is left out, so the total can be lower than what is really
    // there.
    if (ec) continue;
    for (fs::directory_iterator end; it != end; it.increment(ec)) {
      if (ec) break;
      std::error_code entry_ec;
      // Asks about the link itself; following it could count the same files again or leave the
      // folder.
      auto st = it->symlink_status(entry_ec);
      if (entry_ec) continue;
      if (st.type() == fs::file_type::directory) {
        // A folder at the last level still has its own files counted; only its subfolders are left
        // out.
        if (level < kMaxFolderDepth) pending.emplace_back(it->path(), level + 1);
      } else if (st.type() == fs::file_type::regular) {
        auto size = it->file_size(entry_ec);
        // Adds the file's length, not its disk blocks, and a file with two hard links below the
        // folder counts twice.
        if (!entry_ec) total += size;
      }
      // Links count 0: they are never followed.
    }
  }
  return total;
}

// Collects during the walk and acts after it, so no entry is renamed or removed while its listing
// is being read. The result counts entries, not files: a staging folder with 40 files adds 1, and
// so does a folder put back under its old name.
std::size_t sweep_stale_temp_files(const std::vector<fs::path>& folders) {
  std::size_t removed = 0;
  for (const auto& folder : folders) {
    std::error_code ec;
    std::vector<fs::path> stale;
    fs::recursive_directory_iterator it(folder, fs::directory_options::none, ec);
    std::vector<std::pair<fs::path, std::string>> aside;
    // An error ends the walk of this folder only; what was found until then is still handled, and
    // the next folder follows.
    for (fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
      // Each level below holds an open listing: the walk stops at the same depth as the others.
      if (it.depth() >= kMaxFolderDepth) it.disable_recursion_pending();
      const std::string name = it->path().filename().native();
      if (auto original = aside_original_name(name)) {
        aside.emplace_back(it->path(), std::move(*original));
        // Not entered, because paths gathered below it would no longer be valid once it is renamed
        // back.
        it.disable_recursion_pending();
        continue;
      }
      if (!is_atomic_temp_name(name)) continue;
      stale.push_back(it->path());
      it.disable_recursion_pending();  // a staging folder goes whole
    }
    // A folder set aside by a swap of two renames: when its name is free the swap stopped
    // halfway and the old folder goes back; when the name is taken the new one is in place.
    for (const auto& [p, original] : aside) {
      std::error_code rec;
      const fs::path back = p.parent_path() / original;
      // Looks at the name without following links, so a dangling link there counts as taken.
      if (fs::symlink_status(back, rec).type() == fs::file_type::not_found) {
        fs::rename(p, back, rec);
        if (!rec) ++removed;
      } else if (fs::remove_all(p, rec) > 0 && !rec) {
        ++removed;
      }
    }
    for (const auto& p : stale) {
      std::error_code rec;
      // On failure remove_all answers the largest value of its unsigned type, which passes the
      // first test, so rec has to be checked too. An answer of 0 means the entry was already gone.
      if (fs::remove_all(p, rec) > 0 && !rec) ++removed;
    }
  }
  return removed;
}

Result<void> check_path_length(const fs::path& target) {
  const std::string& text = target.native();
  // PATH_MAX includes the terminating null, so a path of exactly that many bytes is already too
  // long. A name may be exactly NAME_MAX bytes; characters outside ASCII take several.
  bool too_long = text.size() >= PATH_MAX;
  for (std::size_t i = 0; !too_long && i < text.size();) {
    std::size_t j = text.find('/', i);
    if (j == std::string::npos) j = text.size();
    too_long = j - i > NAME_MAX;
    i = j + 1;
  }
  if (too_long)
    return Error("Path is too long: the system allows " + std::to_string(PATH_MAX - 1) + " bytes in a path and " +
                 std::to_string(NAME_MAX) + " in a name.");
  return ok();
}

// Climbs from the target to the nearest part that exists, resolves that, and puts the missing
// names back. With base "/w", target "/w/a/new/f.txt" and only "/w/a" present, the result is
// "/w/a/new/f.txt"; if "/w/a" links to "/other", it becomes "/other/new/f.txt" and is refused.
Result<fs::path> check_workspace_path(const fs::path& base, const fs::path& target) {
  // Refused before any walk: each step of the walk below costs the length of the path.
  CORVU_TRY_VOID(check_path_length(target));
  auto canonical_base = paths::canonical(base);
  if (!canonical_base) return Error("Workspace root not found: " + canonical_base.error().message);
  fs::path current = target;
  std::vector<std::string> pending;
  while (!paths::exists(current)) {
    // Climbing past such a link would treat its name as one yet to be made, although a write
    // through it could land wherever it points.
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
  // The names were gathered from the last one upwards, so they are put back in reverse.
  for (auto it = pending.rbegin(); it != pending.rend(); ++it) {
    // These names were never resolved, so a ".." among them would stay in the result and could
    // climb out when the path is used.
    if (*it == "." || *it == ".." || *it == "/" || *it == "\\") return Error("Path traversal not allowed");
    result /= *it;
  }
  if (!paths::lies_under(result, canonical_base.value()))
    return Error("Path escapes workspace: " + paths::display_text(target));
  return result;
}

// Refuses ".." anywhere, so "a..b" fails too, while inner separators such as in "knowledge/notes"
// pass. A leading slash matters because appending an absolute path with /= replaces the left side
// altogether.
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
  if (!opened) {
    // The opener names its own step ("Failed to open <uri>: <reason>"); the lead-in here says it.
    std::string_view reason = opened.error().message;
    if (reason.starts_with("Failed to open ")) {
      if (auto colon = reason.find(": "); colon != std::string_view::npos) reason.remove_prefix(colon + 2);
    }
    return Error("Failed to open folder: " + std::string(reason));
  }
  return ok();
}

}  // namespace corvu::workspace
