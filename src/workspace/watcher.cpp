#include "workspace/watcher.h"

#include <algorithm>
#include <condition_variable>
#include <thread>

#include "diagnostics/log.h"
#include "platform/fswatch/fswatch.h"
#include "platform/shell/app_handle.h"
#include "workspace/ke_files.h"

namespace corvu::workspace {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLogTarget = "corvu_os::workspace";
// A recorded own write hides notifications of its path for this many whole seconds.
constexpr std::int64_t kOwnWriteSeconds = 3;
// Entries the own-write log holds before it first sweeps out the expired ones.
constexpr std::size_t kFirstSweep = 1024;

// One form for a path on both sides of the log: the canonical folder plus the final name, so a
// writer's checked path and the watcher's watched-folder path agree. Falls back to the text.
std::string write_key(const fs::path& path) {
  if (path.is_absolute() && path.has_filename()) {
    std::error_code ec;
    fs::path folder = fs::canonical(path.parent_path(), ec);
    if (!ec) return path_text(folder / path.filename());
  }
  return path_text(path);
}

std::mutex& pause_mutex() {
  static std::mutex m;
  return m;
}
bool& pause_flag() {
  static bool paused = false;
  return paused;
}

std::optional<std::string> action_of(fswatch::Kind kind) {
  switch (kind) {
    case fswatch::Kind::created:
      return "created";
    case fswatch::Kind::modified_data:
    case fswatch::Kind::modified_name:
      return "modified";
    case fswatch::Kind::removed:
      return "removed";
    case fswatch::Kind::modified_metadata:
    case fswatch::Kind::other:
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

// ---- AppWriteLog -------------------------------------------------------------------------------

AppWriteLog& AppWriteLog::instance() {
  static AppWriteLog log;
  return log;
}

void AppWriteLog::record(const fs::path& path, SteadyClock::time_point at) { record_key(write_key(path), at); }

void AppWriteLog::record_key(std::string key, SteadyClock::time_point at) {
  std::lock_guard lock(mutex_);
  // A path the watcher never asks about again would stay for good: once the log has doubled since
  // its last sweep, every entry past its window goes, so the log holds about the last few seconds'
  // writes however long the program runs (and a sweep costs its size only every size records).
  if (writes_.size() >= sweep_at_) {
    std::erase_if(writes_, [&](const auto& entry) {
      return std::chrono::duration_cast<std::chrono::seconds>(at - entry.second).count() >= kOwnWriteSeconds;
    });
    sweep_at_ = std::max<std::size_t>(kFirstSweep, writes_.size() * 2);
  }
  writes_.insert_or_assign(std::move(key), at);
}

bool AppWriteLog::is_recent(const fs::path& path, SteadyClock::time_point now) {
  std::string key = write_key(path);
  std::lock_guard lock(mutex_);
  auto it = writes_.find(key);
  if (it == writes_.end()) return false;
  const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(now - it->second).count();
  if (elapsed < kOwnWriteSeconds) return true;
  writes_.erase(it);
  return false;
}

std::size_t AppWriteLog::size() const {
  std::lock_guard lock(mutex_);
  return writes_.size();
}

void AppWriteLog::clear() {
  std::lock_guard lock(mutex_);
  writes_.clear();
  sweep_at_ = kFirstSweep;
}

void record_app_write(const fs::path& path) { AppWriteLog::instance().record(path, SteadyClock::now()); }

std::string app_write_key_in(int dirfd, const fs::path& file) {
  std::error_code ec;
  const fs::path folder = fs::read_symlink("/proc/self/fd/" + std::to_string(dirfd), ec);
  if (ec || !folder.is_absolute() || !file.has_filename()) return write_key(file);
  return path_text(folder / file.filename());
}

void record_app_write_key(std::string key) { AppWriteLog::instance().record_key(std::move(key), SteadyClock::now()); }
bool is_recent_app_write(const fs::path& path) { return AppWriteLog::instance().is_recent(path, SteadyClock::now()); }

void set_watcher_paused(bool paused) {
  std::lock_guard lock(pause_mutex());
  pause_flag() = paused;
}

bool watcher_paused() {
  std::lock_guard lock(pause_mutex());
  return pause_flag();
}

// ---- WatcherCore -------------------------------------------------------------------------------

WatcherCore::WatcherCore(const fs::path& knowledge_dir, const fs::path& skills_dir, AppWriteLog& writes,
                         std::chrono::milliseconds settle)
    : knowledge_prefix_(path_text(knowledge_dir)),
      skills_prefix_(path_text(skills_dir)),
      writes_(writes),
      settle_(settle) {}

void WatcherCore::handle(const fswatch::Notification& notification, SteadyClock::time_point now) {
  if (notification.error) return;
  auto action = action_of(notification.kind);
  if (!action) return;
  for (const auto& path : notification.paths) {
    std::string text = path_text(path);
    // A file that is gone needs no digest: another program creating and removing files would
    // otherwise grow the table by every name it ever used.
    if (*action == "removed") known_digests_.erase(text);
    if (writes_.is_recent(path, now)) continue;
    std::error_code ec;
    const bool is_folder = fs::is_directory(path, ec);
    if (!is_folder && last_extension(path) != "md") continue;
    if (*action == "modified" && !is_folder) {
      if (auto bytes = read_whole_file(path)) {
        std::string digest = content_sha256_hex(*bytes);
        auto known = known_digests_.find(text);
        if (known != known_digests_.end() && known->second == digest) continue;
        known_digests_.insert_or_assign(text, std::move(digest));
      }
    }
    pending_.insert_or_assign(std::move(text), Pending{*action, now});
  }
}

std::vector<WatcherEvent> WatcherCore::take_due(SteadyClock::time_point now) {
  std::vector<WatcherEvent> events;
  for (auto it = pending_.begin(); it != pending_.end();) {
    if (now - it->second.at <= settle_) {
      ++it;
      continue;
    }
    const std::string& abs = it->first;
    const char* name = nullptr;
    std::string_view rest;
    if (abs.compare(0, knowledge_prefix_.size(), knowledge_prefix_) == 0) {
      name = "ke_file_changed";
      rest = std::string_view(abs).substr(knowledge_prefix_.size());
    } else if (abs.compare(0, skills_prefix_.size(), skills_prefix_) == 0) {
      name = "skill_file_changed";
      rest = std::string_view(abs).substr(skills_prefix_.size());
    }
    if (name) {
      while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
      OrderedJson payload = OrderedJson::object();
      payload["abs_path"] = abs;
      payload["action"] = it->second.action;
      payload["path"] = std::string(rest);
      events.push_back(WatcherEvent{name, std::move(payload)});
    }
    it = pending_.erase(it);
  }
  return events;
}

// ---- The thread --------------------------------------------------------------------------------

// The folders by value: a thread's entry keeps its own copies, whatever the caller then does.
void run_workspace_watcher(shell::AppHandle* app,
                           fs::path knowledge_dir,  // NOLINT(performance-unnecessary-value-param)
                           fs::path skills_dir,     // NOLINT(performance-unnecessary-value-param)
                           std::stop_token stop, const WatcherOptions& options) {
  auto created = fswatch::create_watcher();
  if (!created) {
    log::error(kLogTarget, "[corvu-os] Failed to create file watcher: {}", created.error().message);
    return;
  }
  std::unique_ptr<fswatch::Watcher> watcher = std::move(created).value();

  // The canonical folders are watched; paths are reported in the form the folders were given
  // (a workspace root reached through a link keeps the link's form), which is the form the
  // knowledge scan and the page use. The own-write log compares canonical folders either way.
  std::error_code ec;
  fs::path knowledge_watched = knowledge_dir;
  fs::path skills_watched = skills_dir;
  if (fs::path c = fs::canonical(knowledge_dir, ec); !ec) knowledge_watched = c;
  if (fs::path c = fs::canonical(skills_dir, ec); !ec) skills_watched = c;
  const std::pair<std::string, std::string> given_forms[] = {{path_text(knowledge_watched), path_text(knowledge_dir)},
                                                             {path_text(skills_watched), path_text(skills_dir)}};
  auto in_given_form = [&](fswatch::Notification n) {
    for (auto& p : n.paths) {
      const std::string text = p.native();
      for (const auto& [watched, given] : given_forms) {
        if (watched == given || text.compare(0, watched.size(), watched) != 0) continue;
        if (text.size() > watched.size() && text[watched.size()] != '/') continue;
        p = fs::path(given + text.substr(watched.size()));
        break;
      }
    }
    return n;
  };

  if (auto r = watcher->watch_recursive(knowledge_watched); !r)
    log::error(kLogTarget, "[corvu-os] Failed to watch knowledge dir: {}", r.error().message);
  if (auto r = watcher->watch_recursive(skills_watched); !r)
    log::error(kLogTarget, "[corvu-os] Failed to watch skills dir: {}", r.error().message);
  log::info(kLogTarget, "[corvu-os] File watcher started for knowledge/ and skills/");
  if (options.on_started) options.on_started();

  WatcherCore core(knowledge_dir, skills_dir, options.writes ? *options.writes : AppWriteLog::instance(),
                   options.settle);
  std::mutex sleep_mutex;
  std::condition_variable_any sleeper;
  auto sleep_tick = [&] {
    std::unique_lock lock(sleep_mutex);
    sleeper.wait_for(lock, stop, options.tick, [] { return false; });
  };

  while (!stop.stop_requested()) {
    const bool paused = watcher_paused();
    auto notifications = watcher->take_all();
    if (paused) {
      sleep_tick();
      continue;
    }
    for (const auto& n : notifications) core.handle(in_given_form(n), options.now());
    for (auto& event : core.take_due(options.now()))
      if (app) app->emit(event.name, event.payload);
    sleep_tick();
  }
}

void workspace_watcher(shell::AppHandle* app, fs::path knowledge_dir, fs::path skills_dir) {
  run_workspace_watcher(app, std::move(knowledge_dir), std::move(skills_dir), std::stop_token{});
}

}  // namespace corvu::workspace
