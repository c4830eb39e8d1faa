/*
 * Turns relative path texts from the page into checked places in the knowledge folder, then
 * changes the disk through open folder descriptors instead of path text. A move or removal joins
 * the text to knowledge_dir(), lets beneath::resolve_target give a base folder and a path below
 * it, splits off the last name and acts on that name within its opened parent. Moves, single-file
 * deletions and the bulk save note their paths in the watcher's own-write log before touching the
 * files. The bulk save also updates the shared KeIndex and holds the watcher paused until its last
 * batch has been committed.
 */
#include "workspace/ke_commands.h"

#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <thread>

#include "common/atomic_file.h"
#include "common/json.h"
#include "common/json_limits.h"
#include "workspace/beneath.h"
#include "workspace/folders.h"
#include "workspace/ke_files.h"
#include "workspace/ke_index.h"
#include "workspace/watcher.h"

namespace corvu::workspace {

namespace fs = std::filesystem;

namespace {

constexpr const char* kInvalidFolderName = "Invalid folder name";

// The path operator drops `base` when `relative` is absolute: "/kb" joined with "/etc" gives
// "/etc". So the join confines nothing by itself, and callers depend on the name validation or on
// beneath::resolve_target for that.
fs::path join(const fs::path& base, std::string_view relative) { return base / fs::path(std::string(relative)); }

// A named entry folder that may be removed or moved: a valid, non-empty name whose resolved
// folder lies inside the knowledge folder and is not the knowledge folder itself.
Result<void> check_entry_folder(const fs::path& knowledge, const fs::path& folder) {
  CORVU_TRY(fs::path resolved, check_workspace_path(knowledge, folder));
  auto base = paths::canonical(knowledge);
  // Both sides are in canonical form, so "." or a link leading back to the knowledge folder is
  // caught here although its text differs from the folder's own.
  if (!base || resolved == *base) return Error(kInvalidFolderName);
  return {};
}

// validate_folder_name accepts the empty name, but joined to the knowledge folder it would mean
// the whole folder, so removal and renaming refuse it here.
Result<void> validate_entry_folder_name(std::string_view name) {
  CORVU_TRY_VOID(validate_folder_name(name));
  if (name.empty()) return Error(kInvalidFolderName);
  return {};
}

}  // namespace

Result<void> delete_ke_folder(std::string_view folder_path) {
  CORVU_TRY_VOID(validate_entry_folder_name(folder_path));
  const fs::path knowledge = knowledge_dir();
  const fs::path folder = join(knowledge, folder_path);
  // A folder that is already absent counts as deleted, so repeating the call succeeds. The name
  // has been validated before this line probes the disk.
  if (!paths::exists(folder)) return {};
  CORVU_TRY_VOID(check_entry_folder(knowledge, folder));
  CORVU_TRY(beneath::Target target, beneath::resolve_target(knowledge, folder));
  auto split = beneath::split(target.rel);
  if (!split) return Error(kInvalidFolderName);
  auto parent = target.base.sub(split->folder);
  if (!parent) {
    // Only a parent that leads out of the knowledge folder is an error. When the parent cannot be
    // opened for another reason, the call answers as it does for an absent folder.
    if (parent.error().kind == beneath::kEscapes) return Error(beneath::escapes_sentence(folder));
    return {};  // gone meanwhile
  }
  // Removed through descriptors: links inside are removed as links, never entered.
  auto removed = beneath::remove_tree(*parent, split->name);
  if (!removed) return Error("Failed to delete folder: " + beneath::describe(removed.error(), folder));
  return {};
}

Result<void> rename_ke_folder(std::string_view old_path, std::string_view new_path) {
  CORVU_TRY_VOID(validate_entry_folder_name(old_path));
  CORVU_TRY_VOID(validate_entry_folder_name(new_path));
  const fs::path knowledge = knowledge_dir();
  const fs::path old_folder = join(knowledge, old_path);
  const fs::path new_folder = join(knowledge, new_path);
  // With no old folder to rename, the new one is created instead. make_subs gets the full relative
  // path here, last name included, while the rename below opens just the two parents.
  if (!paths::exists(old_folder)) {
    CORVU_TRY_VOID(check_entry_folder(knowledge, new_folder));
    CORVU_TRY(beneath::Target target, beneath::resolve_target(knowledge, new_folder));
    auto made = target.base.make_subs(target.rel);
    if (!made) return Error("Failed to create folder: " + beneath::describe(made.error(), new_folder));
    return {};
  }
  CORVU_TRY_VOID(check_entry_folder(knowledge, old_folder));
  CORVU_TRY_VOID(check_entry_folder(knowledge, new_folder));
  CORVU_TRY(beneath::Target from, beneath::resolve_target(knowledge, old_folder));
  CORVU_TRY(beneath::Target to, beneath::resolve_target(knowledge, new_folder));
  auto from_split = beneath::split(from.rel);
  auto to_split = beneath::split(to.rel);
  if (!from_split || !to_split) return Error(kInvalidFolderName);
  auto from_parent = from.base.sub(from_split->folder);
  if (!from_parent) return Error("Failed to rename folder: " + beneath::describe(from_parent.error(), old_folder));
  // The new parent is opened, not created: renaming "a/b" to "c/b" fails while "c" is missing.
  // move_ke_on_disk differs in this, as it makes the destination folders first.
  auto to_parent = to.base.sub(to_split->folder);
  if (!to_parent) return Error("Failed to rename folder: " + beneath::describe(to_parent.error(), new_folder));
  auto renamed = beneath::rename(*from_parent, from_split->name, *to_parent, to_split->name);
  if (!renamed) return Error("Failed to rename folder: " + beneath::describe(renamed.error(), old_folder));
  return {};
}

Result<void> ensure_ke_folder(std::string_view folder_path) {
  const fs::path knowledge = knowledge_dir();
  const fs::path folder = join(knowledge, folder_path);
  CORVU_TRY(beneath::Target target, beneath::resolve_target(knowledge, folder));
  // make_subs takes the whole relative path, so for "a/b/c" the missing levels above "c" are made
  // too. The bulk save uses the same call and keeps the folder it answers.
  auto made = target.base.make_subs(target.rel);
  if (!made) {
    if (made.error().kind == beneath::kEscapes) return Error(beneath::escapes_sentence(folder));
    return Error("Failed to create folder: " + beneath::describe(made.error(), folder));
  }
  return {};
}

Result<void> move_ke_on_disk(std::string_view from_path, std::string_view to_path) {
  const fs::path knowledge = knowledge_dir();
  const fs::path from_target = join(knowledge, from_path);
  const fs::path to_target = join(knowledge, to_path);
  CORVU_TRY(beneath::Target from, beneath::resolve_target(knowledge, from_target));
  CORVU_TRY(beneath::Target to, beneath::resolve_target(knowledge, to_target));
  auto from_split = beneath::split(from.rel);
  auto to_split = beneath::split(to.rel);
  if (!from_split || !to_split) return Error("Invalid path");
  auto to_parent = to.base.make_subs(to_split->folder);  // a failure shows in the rename
  // A rename shows at both its ends, so both paths are noted, and before the rename, because the
  // watcher may see the change at once.
  record_app_write(beneath::join(knowledge, from.rel));
  record_app_write(beneath::join(knowledge, to.rel));
  auto from_parent = from.base.sub(from_split->folder);
  // The source is tested first, so a missing source is reported ahead of a destination failure,
  // even though destination folders may have been made by then.
  if (!from_parent) return Error("Failed to move: " + beneath::describe(from_parent.error(), from_target));
  if (!to_parent) return Error("Failed to move: " + beneath::describe(to_parent.error(), to_target));
  auto moved = beneath::rename(*from_parent, from_split->name, *to_parent, to_split->name);
  if (!moved) return Error("Failed to move: " + beneath::describe(moved.error(), from_target));
  return {};
}

std::optional<std::string> get_ke_id_by_path(std::string_view abs_path) {
  return KeIndex::instance().id_of_path(abs_path);
}

bool delete_ke_by_id(std::string_view ke_id) { return KeIndex::instance().delete_entry(ke_id); }

// Answers true when a file was removed and false when there was nothing to remove; an error means
// the path was refused or the removal failed.
Result<bool> delete_ke_from_disk(std::string_view rel_path) {
  if (rel_path.empty()) return false;
  const fs::path knowledge = knowledge_dir();
  const fs::path file = join(knowledge, rel_path);
  CORVU_TRY(beneath::Target target, beneath::resolve_target(knowledge, file));
  auto split = beneath::split(target.rel);
  if (!split) return false;
  auto parent = target.base.sub(split->folder);
  if (!parent) {
    if (parent.error().kind == beneath::kEscapes) return Error(beneath::escapes_sentence(file));
    return false;  // nothing is there
  }
  // Checked before the note below, so that the own-write log gets no note for a deletion that does
  // not happen.
  if (!beneath::has_entry(*parent, split->name)) return false;
  record_app_write(beneath::join(knowledge, target.rel));
  auto removed = beneath::remove_file(*parent, split->name);
  if (!removed) return Error("Failed to delete: " + beneath::describe(removed.error(), file));
  return true;
}

namespace {
// These errors concern the disk or the quota and would probably hit the next file too, unlike a
// single name that cannot be created.
bool is_disk_error(int e) { return e == ENOSPC || e == EDQUOT || e == EROFS || e == EIO; }
// Folders one batch keeps open at once; far below the usual limit of 1,024 descriptors.
constexpr std::size_t kBatchFolderLimit = 256;
}  // namespace

Result<std::uint32_t> sync_all_kes_to_disk(std::string_view entries_json, std::chrono::milliseconds settle) {
  auto parsed = parse_json_limited(entries_json);
  if (!parsed) return Error("Invalid JSON: " + parsed.error().message);
  const Json& entries = parsed.value();
  if (!entries.is_array())
    return Error("Invalid JSON: expected an array of entries, found " + std::string(entries.type_name()));

  const fs::path knowledge = knowledge_dir();
  std::error_code ec;
  fs::create_directories(knowledge, ec);
  // Set only after the list has parsed, so a rejected list returns with the flag untouched. From
  // here on, problems with an entry skip it or are remembered, and no return comes before the flag
  // is cleared.
  set_watcher_paused(true);

  // Stands in for an element that is not an object, which then takes all the defaults: the list
  // [5] writes "Untitled.md" straight into the knowledge folder.
  static const Json kNoKeys = Json::object();
  std::uint32_t count = 0;
  std::optional<int> disk_failure;  // the first no-space, quota, read-only or I/O error
  auto note_failure = [&](const AtomicWriteFailure& failure) {
    if (!disk_failure && is_disk_error(failure.os_error)) disk_failure = failure.os_error;
  };
  // The whole list is one durable batch: each file still lands whole (old or new) after a crash,
  // but the disk is waited on twice per batch rather than twice per file.
  AtomicBatch batch;
  std::vector<std::string> staged_files;  // their keys in the own-write log
  // Relies on failures coming in ascending index order, with indexes matching staged_files. With
  // five files staged and failures at 1 and 3, the loop notes those two errors, records keys 0, 2
  // and 4 again and adds 3 to the count.
  auto commit = [&] {
    auto failed = batch.commit();
    std::size_t next = 0;
    for (std::size_t i = 0; i < staged_files.size(); ++i) {
      if (next < failed.size() && failed[next].index == i) {
        note_failure(failed[next++].failure);
        continue;
      }
      record_app_write_key(std::move(staged_files[i]));
      ++count;
    }
    staged_files.clear();
  };
  for (const Json& element : entries) {
    const Json& entry = element.is_object() ? element : kNoKeys;
    // A value of the wrong type is treated like a missing one: a numeric "id" becomes the fallback
    // "".
    auto text = [&](const char* key, const std::string& fallback) {
      auto it = entry.find(key);
      return it != entry.end() && it->is_string() ? it->get<std::string>() : fallback;
    };
    const std::string title = text("title", "Untitled");
    const std::string content = text("content", "");
    const std::string folder_path = text("folder_path", "");

    const fs::path target = folder_path.empty() ? knowledge : join(knowledge, folder_path);
    auto checked = beneath::resolve_target(knowledge, target);
    // A folder path that is refused skips its entry alone; the rest of the list is still saved and
    // the count is lower by one.
    if (!checked) continue;
    auto folder = checked->base.make_subs(checked->rel);  // a failure shows as a failed file creation
    // Slashes in a title become dashes, so a title cannot add a folder: "a/b" gives "a-b.md".
    const std::string name = note_file_name(title) + ".md";
    const fs::path file = beneath::join(knowledge, checked->rel) / name;
    const std::string file_text = path_text(file);

    Json front = Json::object();
    front["id"] = text("id", "");
    auto tags = entry.find("tags");
    // Taken over whatever its type; rendering later keeps just the strings of an array.
    front["tags"] = tags != entry.end() ? *tags : Json::array();
    auto pinned = entry.find("pinned");
    front["pinned"] = pinned != entry.end() && pinned->is_boolean() && pinned->get<bool>();
    front["created_by"] = text("created_by", "User");

    const std::string id = front["id"].get<std::string>();
    if (!id.empty()) {
      // The lock lasts to the end of this block, so it is not held while the file is staged or
      // committed.
      auto index = KeIndex::instance().lock(knowledge);
      // A folder opened beneath the knowledge folder puts the path inside it: resolving the path
      // again (every folder of it, per entry) was a third of the batch's system calls.
      if (folder)
        index.put_scanned(id, file_text);
      else
        index.put(id, file_text);
    }

    auto wikilinks = entry.find("wikilinks");
    std::string body = render_front_matter(front.dump()) + "\n" + content +
                       (wikilinks != entry.end() ? linked_section(*wikilinks) : std::string());
    if (!folder) {
      record_app_write(file);
      continue;
    }
    // Kept as text because the commit may come many entries later, when this pass's `folder` no
    // longer exists.
    std::string key = app_write_key_in(folder->fd(), file);
    record_app_write_key(key);  // also before: the rename may reach the watcher before the note below
    if (auto failure = batch.stage(folder->fd(), name, body)) {
      note_failure(*failure);
      // A file that could not be staged must stay out of staged_files, or the indexes in commit
      // would point at the wrong keys.
      continue;
    }
    staged_files.push_back(std::move(key));
    // Committing early bounds the folder descriptors held by the batch; staging then goes on with
    // the same batch object.
    if (batch.folders_held() >= kBatchFolderLimit) commit();
  }
  // Writes the remainder, and has to run before the flag is cleared and before `count` and
  // `disk_failure` are read.
  commit();

  // File events can arrive after the writes themselves, so the pause outlasts them by `settle`;
  // zero skips the wait.
  if (settle.count() > 0) std::this_thread::sleep_for(settle);
  set_watcher_paused(false);
  // One entry that cannot take its name lowers the count; a disk that takes no more is a failure
  // of the whole save, told as one (every file not written keeps its earlier content).
  if (disk_failure)
    return Error("The knowledge entries could not all be saved (" +
                 os_error_text(std::error_code(*disk_failure, std::system_category())) + "): " + std::to_string(count) +
                 " of " + std::to_string(entries.size()) + " were written, the others keep what they held before.");
  return count;
}

}  // namespace corvu::workspace
