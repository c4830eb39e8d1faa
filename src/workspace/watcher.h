#pragma once
// The workspace watcher: one thread that turns file-system change notifications under the
// knowledge and skills folders into `ke_file_changed` / `skill_file_changed` events, at most one
// per path and settling period, skipping the program's own recent writes, anything that is
// neither a folder nor a ".md" file, and modifications that left the content as it was.

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/json.h"

namespace corvu::shell {
class AppHandle;
}
namespace corvu::fswatch {
struct Notification;
}

namespace corvu::workspace {

using SteadyClock = std::chrono::steady_clock;

// The program's own recent writes and deletions, path text -> instant, under one lock.
// Paths are brought to one form (canonical parent folder + final name) so that what a writer
// notes and what the watcher sees for the same file compare equal.
class AppWriteLog {
 public:
  static AppWriteLog& instance();

  void record(const std::filesystem::path& path, SteadyClock::time_point at);
  // `record` of a key already in the log's form (app_write_key_in).
  void record_key(std::string key, SteadyClock::time_point at);
  // True when `path` was recorded fewer than 3 whole seconds before `now`; an entry found older
  // is removed and answers false. Expired entries are also swept out as the log grows, so it
  // never holds much more than the last few seconds' writes.
  bool is_recent(const std::filesystem::path& path, SteadyClock::time_point now);
  std::size_t size() const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::string, SteadyClock::time_point> writes_;
  std::size_t sweep_at_ = 1024;  // the size at which `record` next sweeps out expired entries
};

// Notes a path the program itself just wrote or deleted; never fails.
void record_app_write(const std::filesystem::path& path);
// The log's key for `file`, written by its name in the open folder `dirfd`: the folder's path is
// read from its descriptor, which a bulk write of thousands of files pays once per file instead of
// resolving every folder of the path again; the key of `file` itself when that cannot be read.
std::string app_write_key_in(int dirfd, const std::filesystem::path& file);
void record_app_write_key(std::string key);
bool is_recent_app_write(const std::filesystem::path& path);

// The pause flag: while true the watcher drops every notification it takes.
void set_watcher_paused(bool paused);
bool watcher_paused();

struct WatcherEvent {
  std::string name;     // "ke_file_changed" or "skill_file_changed"
  OrderedJson payload;  // {abs_path, action, path}, keys sorted
};

// The watcher's tick logic without threads or clocks of its own, so tests can drive it.
class WatcherCore {
 public:
  WatcherCore(const std::filesystem::path& knowledge_dir, const std::filesystem::path& skills_dir, AppWriteLog& writes,
              std::chrono::milliseconds settle = std::chrono::milliseconds(500));

  // Notes every path of one notification that passes the filters.
  void handle(const fswatch::Notification& notification, SteadyClock::time_point now);
  // Removes and answers the pending changes older than the settling period (strictly).
  std::vector<WatcherEvent> take_due(SteadyClock::time_point now);
  std::size_t pending() const { return pending_.size(); }
  std::size_t known_digests() const { return known_digests_.size(); }

 private:
  struct Pending {
    std::string action;
    SteadyClock::time_point at;
  };
  std::string knowledge_prefix_;
  std::string skills_prefix_;
  AppWriteLog& writes_;
  std::chrono::milliseconds settle_;
  std::map<std::string, Pending> pending_;
  std::unordered_map<std::string, std::string> known_digests_;
};

struct WatcherOptions {
  std::chrono::milliseconds tick{100};
  std::chrono::milliseconds settle{500};
  std::function<SteadyClock::time_point()> now = [] { return SteadyClock::now(); };
  AppWriteLog* writes = nullptr;  // null: the process-wide log
  // Called once the watches are set up (tests wait for it); may be empty.
  std::function<void()> on_started;
};

// The thread body started by the start-up step: runs until the process ends; returns only when
// the change watcher cannot be created.
void workspace_watcher(shell::AppHandle* app, std::filesystem::path knowledge_dir, std::filesystem::path skills_dir);
// The same loop, ending when `stop` is requested.
void run_workspace_watcher(shell::AppHandle* app, std::filesystem::path knowledge_dir, std::filesystem::path skills_dir,
                           std::stop_token stop, const WatcherOptions& options = {});

}  // namespace corvu::workspace
