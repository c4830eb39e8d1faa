#include "workspace/ke_commands.h"

#include <unistd.h>

#include <filesystem>
#include <thread>

#include "common/json.h"
#include "workspace/folders.h"
#include "workspace/ke_files.h"
#include "workspace/ke_index.h"
#include "workspace/watcher.h"

namespace corvu::workspace {

namespace fs = std::filesystem;

namespace {

constexpr const char* kInvalidFolderName = "Invalid folder name";

fs::path join(const fs::path& base, std::string_view relative) { return base / fs::path(std::string(relative)); }

// A named entry folder that may be removed or moved: a valid, non-empty name whose resolved
// folder lies inside the knowledge folder and is not the knowledge folder itself.
Result<void> check_entry_folder(const fs::path& knowledge, const fs::path& folder) {
  CORVU_TRY(fs::path resolved, check_workspace_path(knowledge, folder));
  auto base = paths::canonical(knowledge);
  if (!base || resolved == *base) return Error(kInvalidFolderName);
  return {};
}

Result<void> validate_entry_folder_name(std::string_view name) {
  CORVU_TRY_VOID(validate_folder_name(name));
  if (name.empty()) return Error(kInvalidFolderName);
  return {};
}

std::error_code errno_code() { return {errno, std::system_category()}; }

}  // namespace

Result<void> delete_ke_folder(std::string_view folder_path) {
  CORVU_TRY_VOID(validate_entry_folder_name(folder_path));
  const fs::path knowledge = knowledge_dir();
  const fs::path folder = join(knowledge, folder_path);
  if (!paths::exists(folder)) return {};
  CORVU_TRY_VOID(check_entry_folder(knowledge, folder));
  std::error_code ec;
  fs::remove_all(folder, ec);  // links inside are removed as links, never entered
  if (ec) return Error("Failed to delete folder: " + os_error_text(ec));
  return {};
}

Result<void> rename_ke_folder(std::string_view old_path, std::string_view new_path) {
  CORVU_TRY_VOID(validate_entry_folder_name(old_path));
  CORVU_TRY_VOID(validate_entry_folder_name(new_path));
  const fs::path knowledge = knowledge_dir();
  const fs::path old_folder = join(knowledge, old_path);
  const fs::path new_folder = join(knowledge, new_path);
  std::error_code ec;
  if (!paths::exists(old_folder)) {
    CORVU_TRY_VOID(check_entry_folder(knowledge, new_folder));
    fs::create_directories(new_folder, ec);
    if (ec) return Error("Failed to create folder: " + os_error_text(ec));
    return {};
  }
  CORVU_TRY_VOID(check_entry_folder(knowledge, old_folder));
  CORVU_TRY_VOID(check_entry_folder(knowledge, new_folder));
  fs::rename(old_folder, new_folder, ec);
  if (ec) return Error("Failed to rename folder: " + os_error_text(ec));
  return {};
}

Result<void> ensure_ke_folder(std::string_view folder_path) {
  const fs::path knowledge = knowledge_dir();
  CORVU_TRY(fs::path folder, check_workspace_path(knowledge, join(knowledge, folder_path)));
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return Error("Failed to create folder: " + os_error_text(ec));
  return {};
}

Result<void> move_ke_on_disk(std::string_view from_path, std::string_view to_path) {
  const fs::path knowledge = knowledge_dir();
  CORVU_TRY(fs::path from, check_workspace_path(knowledge, join(knowledge, from_path)));
  CORVU_TRY(fs::path to, check_workspace_path(knowledge, join(knowledge, to_path)));
  std::error_code ec;
  if (to.has_parent_path()) fs::create_directories(to.parent_path(), ec);  // a failure shows in the rename
  record_app_write(from);
  record_app_write(to);
  ec.clear();
  fs::rename(from, to, ec);
  if (ec) return Error("Failed to move: " + os_error_text(ec));
  return {};
}

std::optional<std::string> get_ke_id_by_path(std::string_view abs_path) {
  return KeIndex::instance().id_of_path(abs_path);
}

bool delete_ke_by_id(std::string_view ke_id) { return KeIndex::instance().delete_entry(ke_id); }

Result<bool> delete_ke_from_disk(std::string_view rel_path) {
  if (rel_path.empty()) return false;
  const fs::path knowledge = knowledge_dir();
  CORVU_TRY(fs::path target, check_workspace_path(knowledge, join(knowledge, rel_path)));
  if (!paths::exists(target)) return false;
  record_app_write(target);
  if (::unlink(target.c_str()) != 0) return Error("Failed to delete: " + os_error_text(errno_code()));
  return true;
}

Result<std::uint32_t> sync_all_kes_to_disk(std::string_view entries_json, std::chrono::milliseconds settle) {
  Json entries;
  try {
    entries = Json::parse(entries_json);
  } catch (const Json::exception& e) {
    return Error(std::string("Invalid JSON: ") + e.what());
  }
  if (!entries.is_array()) return Error("Invalid JSON: expected an array of entries, found " + std::string(entries.type_name()));

  const fs::path knowledge = knowledge_dir();
  std::error_code ec;
  fs::create_directories(knowledge, ec);
  set_watcher_paused(true);

  static const Json kNoKeys = Json::object();
  std::uint32_t count = 0;
  for (const Json& element : entries) {
    const Json& entry = element.is_object() ? element : kNoKeys;
    auto text = [&](const char* key, std::string fallback) {
      auto it = entry.find(key);
      return it != entry.end() && it->is_string() ? it->get<std::string>() : fallback;
    };
    const std::string title = text("title", "Untitled");
    const std::string content = text("content", "");
    const std::string folder_path = text("folder_path", "");

    fs::path folder = knowledge;
    if (!folder_path.empty()) {
      folder = join(knowledge, folder_path);
      if (!check_workspace_path(knowledge, folder)) continue;
    }
    ec.clear();
    fs::create_directories(folder, ec);  // a failure shows as a failed file creation
    const fs::path file = folder / (note_file_name(title) + ".md");
    const std::string file_text = path_text(file);

    Json front = Json::object();
    front["id"] = text("id", "");
    auto tags = entry.find("tags");
    front["tags"] = tags != entry.end() ? *tags : Json::array();
    auto pinned = entry.find("pinned");
    front["pinned"] = pinned != entry.end() && pinned->is_boolean() && pinned->get<bool>();
    front["created_by"] = text("created_by", "User");

    const std::string id = front["id"].get<std::string>();
    if (!id.empty()) KeIndex::instance().lock(knowledge).put(id, file_text);

    auto wikilinks = entry.find("wikilinks");
    std::string body = render_front_matter(front.dump()) + "\n" + content +
                       (wikilinks != entry.end() ? linked_section(*wikilinks) : std::string());
    record_app_write(file);  // also before: the rename may reach the watcher before the note below
    if (replace_file(file, body)) continue;
    record_app_write(file);
    ++count;
  }

  if (settle.count() > 0) std::this_thread::sleep_for(settle);
  set_watcher_paused(false);
  return count;
}

}  // namespace corvu::workspace
