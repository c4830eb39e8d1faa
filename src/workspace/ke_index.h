#pragma once
// The process-wide index of knowledge entries: entry id -> the path text of the file that holds
// it, under one lock. Paths are kept and compared as exact texts (the forms callers stored), but a
// path is admitted only when the file it names lies canonically inside the knowledge folder, and
// is checked again right before any deletion, so the index can never lead a delete elsewhere.
//
// Lock order: the index lock is taken before the app-write log's lock (record_app_write), never
// the other way round.

#include <cstddef>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace corvu::workspace {

// True when `path` names an entry inside `knowledge_dir` (not the folder itself): the parent's
// canonical form (links followed; missing trailing folders appended by name) lies under the
// canonical knowledge folder and no component is "." or "..". The final name is not followed, so
// a link inside the tree counts as the link itself.
bool lies_in_knowledge_folder(const std::filesystem::path& path, const std::filesystem::path& knowledge_dir);

class KeIndex {
 public:
  // The process-wide instance, created empty on first use and never saved.
  static KeIndex& instance();

  KeIndex() = default;
  KeIndex(const KeIndex&) = delete;
  KeIndex& operator=(const KeIndex&) = delete;

  // Access with the lock held for the guard's lifetime; used where several steps must not
  // interleave (look-up, note, delete, insert).
  class Locked {
   public:
    std::optional<std::string> path_of(std::string_view id) const;
    // The id whose path text equals `path` byte for byte (the smallest such id), or nullopt.
    std::optional<std::string> id_of_path(std::string_view path) const;
    // Stores id -> path, replacing an earlier path. Refused (false, nothing changed) when the
    // path does not lie inside the knowledge folder.
    bool put(const std::string& id, const std::string& path);
    // Stores id -> path found by the knowledge scan, which walked only folders inside the
    // knowledge folder: no second check per entry.
    void put_scanned(const std::string& id, const std::string& path);
    // Removes the id and answers the path it held.
    std::optional<std::string> take(std::string_view id);
    // Notes the path as the program's own write, then deletes the file; false when the path no
    // longer lies inside the knowledge folder or the deletion failed.
    bool delete_file(const std::string& path) const;
    std::size_t size() const;

   private:
    friend class KeIndex;
    Locked(KeIndex& index, std::filesystem::path knowledge_dir);
    bool admits(const std::string& path) const;
    std::unique_lock<std::mutex> lock_;
    KeIndex& index_;
    std::filesystem::path knowledge_dir_;
    // Resolved once per lock; the tree below it is still resolved on every check.
    mutable std::optional<std::filesystem::path> canonical_knowledge_;
  };

  // Locks the index; the knowledge folder is the one the workspace root gives now.
  Locked lock();
  // Same, against a given knowledge folder (tests, benchmarks).
  Locked lock(std::filesystem::path knowledge_dir);

  // One-step conveniences over lock().
  bool put(const std::string& id, const std::string& path);
  std::optional<std::string> path_of(std::string_view id);
  std::optional<std::string> id_of_path(std::string_view path);

  // delete_ke_by_id: takes the id out; true when its file was then deleted.
  bool delete_entry(std::string_view id);

  // cleanup_ke_duplicates: when the index holds another file than `keep_path` for the id, notes
  // and deletes that file (answering 1) unless it is the same file as `keep_path` or lies outside
  // the knowledge folder; then maps the id to `keep_path`. A `keep_path` outside the knowledge
  // folder, or one that names no existing file, answers 0 and changes nothing.
  int keep_only(const std::string& id, const std::string& keep_path);

  void clear();

 private:
  std::mutex mutex_;
  std::map<std::string, std::string, std::less<>> paths_;
};

}  // namespace corvu::workspace
