// inotify backend of fswatch.h.
// Implements: recursive watches (one inotify watch per folder), folders that appear later
// (created or moved in) are watched as they appear, and the contents of a newly created folder
// are scanned and reported as created, closing the window before its watch existed; a folder
// renamed inside the tree keeps its watches under the new name; a folder moved out loses them.
// Lacks: links are never followed (a linked folder is reported as one entry, not watched);
// folders deeper than kMaxWatchDepth below a watched folder are not watched.
// Kinds: IN_CREATE -> created; IN_MODIFY, IN_CLOSE_WRITE -> modified_data; IN_MOVED_FROM,
// IN_MOVED_TO -> modified_name; IN_DELETE -> removed; IN_ATTRIB -> modified_metadata;
// IN_Q_OVERFLOW -> an error notification.

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/fswatch/fswatch.h"

namespace corvu::fswatch {
namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kWatchMask =
    IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE | IN_ATTRIB | IN_ONLYDIR;

std::string errno_text(int err) {
  return std::system_category().message(err) + " (os error " + std::to_string(err) + ")";
}

bool is_real_folder(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(fs::symlink_status(p, ec));
}

class InotifyWatcher final : public Watcher {
 public:
  InotifyWatcher(int inotify_fd, int wake_fd) : fd_(inotify_fd), wake_fd_(wake_fd) {
    reader_ = std::thread([this] { read_loop(); });
  }

  ~InotifyWatcher() override {
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wake_fd_, &one, sizeof one);
    if (reader_.joinable()) reader_.join();
    ::close(fd_);
    ::close(wake_fd_);
  }

  Result<void> watch_recursive(const fs::path& folder) override {
    std::lock_guard lock(mutex_);
    int wd = ::inotify_add_watch(fd_, folder.c_str(), kWatchMask);
    if (wd < 0) return Error(errno_text(errno));
    folders_[wd] = Watched{folder, 0};
    add_tree_locked(folder, 0, /*report=*/false);
    return {};
  }

  std::vector<Notification> take_all() override {
    std::lock_guard lock(mutex_);
    std::vector<Notification> out(std::make_move_iterator(queue_.begin()), std::make_move_iterator(queue_.end()));
    queue_.clear();
    return out;
  }

 private:
  // Watches every folder below `folder` (at `depth` below its watched root, not following links,
  // to kMaxWatchDepth); with `report`, every entry met is queued as created. One folder is listed
  // at a time and closed before the next, so a deep tree costs its pending names, not an open
  // listing per level. Caller holds mutex_.
  void add_tree_locked(const fs::path& folder, int depth, bool report) {
    std::vector<std::pair<fs::path, int>> pending{{folder, depth}};
    while (!pending.empty()) {
      auto [dir, level] = std::move(pending.back());
      pending.pop_back();
      std::vector<fs::path> children;
      {
        std::error_code ec;
        fs::directory_iterator it(dir, ec);
        if (ec) continue;
        for (; it != fs::directory_iterator(); it.increment(ec)) {
          if (ec) break;
          const fs::path child = it->path();
          if (report) push_locked(Kind::created, child);
          if (level < kMaxWatchDepth && is_real_folder(child)) children.push_back(child);
        }
      }
      for (auto& child : children) {
        int wd = ::inotify_add_watch(fd_, child.c_str(), kWatchMask | IN_DONT_FOLLOW);
        if (wd < 0) {
          queue_.push_back(Notification{Kind::other, {}, "cannot watch " + child.string() + ": " + errno_text(errno)});
          continue;
        }
        folders_[wd] = Watched{child, level + 1};
        pending.emplace_back(std::move(child), level + 1);
      }
    }
  }

  void push_locked(Kind kind, fs::path path) { queue_.push_back(Notification{kind, {std::move(path)}, std::nullopt}); }

  // After a folder was renamed inside the tree, its watches (and those below) carry the new name.
  void rename_prefix_locked(const fs::path& from, const fs::path& to) {
    const std::string& old_text = from.native();
    for (auto& [wd, watched] : folders_) {
      const std::string& text = watched.path.native();
      if (text == old_text) {
        watched.path = to;
      } else if (text.size() > old_text.size() && text.compare(0, old_text.size(), old_text) == 0 &&
                 text[old_text.size()] == '/') {
        watched.path = fs::path(to.native() + text.substr(old_text.size()));
      }
    }
  }

  // A folder moved out of the tree: stop watching it and everything below.
  void drop_prefix_locked(const fs::path& gone) {
    const std::string& old_text = gone.native();
    for (auto it = folders_.begin(); it != folders_.end();) {
      const std::string& text = it->second.path.native();
      bool under =
          text == old_text || (text.size() > old_text.size() && text.compare(0, old_text.size(), old_text) == 0 &&
                               text[old_text.size()] == '/');
      if (under) {
        ::inotify_rm_watch(fd_, it->first);
        it = folders_.erase(it);
      } else {
        ++it;
      }
    }
  }

  void handle_batch(const char* data, std::size_t len) {
    std::lock_guard lock(mutex_);
    std::map<std::uint32_t, fs::path> moved_from_folders;
    for (std::size_t off = 0; off + sizeof(inotify_event) <= len;) {
      inotify_event ev;
      std::memcpy(&ev, data + off, sizeof ev);
      const char* name = data + off + sizeof(inotify_event);
      off += sizeof(inotify_event) + ev.len;

      if (ev.mask & IN_Q_OVERFLOW) {
        queue_.push_back(Notification{Kind::other, {}, "change notifications were lost (queue overflow)"});
        continue;
      }
      auto folder = folders_.find(ev.wd);
      if (ev.mask & IN_IGNORED) {
        if (folder != folders_.end()) folders_.erase(folder);
        continue;
      }
      if (folder == folders_.end()) continue;
      fs::path path = folder->second.path;
      const int level = folder->second.depth + 1;
      if (ev.len > 0 && name[0] != '\0') path /= std::string(name);
      const bool is_dir = (ev.mask & IN_ISDIR) != 0;

      if (ev.mask & IN_CREATE) {
        push_locked(Kind::created, path);
        if (is_dir && level <= kMaxWatchDepth) {
          int wd = ::inotify_add_watch(fd_, path.c_str(), kWatchMask | IN_DONT_FOLLOW);
          if (wd >= 0) {
            folders_[wd] = Watched{path, level};
            add_tree_locked(path, level, /*report=*/true);
          }
        }
      } else if (ev.mask & IN_MOVED_FROM) {
        push_locked(Kind::modified_name, path);
        if (is_dir) moved_from_folders[ev.cookie] = path;
      } else if (ev.mask & IN_MOVED_TO) {
        push_locked(Kind::modified_name, path);
        if (is_dir) {
          auto from = moved_from_folders.find(ev.cookie);
          if (from != moved_from_folders.end()) {
            rename_prefix_locked(from->second, path);
            moved_from_folders.erase(from);
          } else if (level <= kMaxWatchDepth) {
            int wd = ::inotify_add_watch(fd_, path.c_str(), kWatchMask | IN_DONT_FOLLOW);
            if (wd >= 0) {
              folders_[wd] = Watched{path, level};
              add_tree_locked(path, level, /*report=*/false);
            }
          }
        }
      } else if (ev.mask & (IN_MODIFY | IN_CLOSE_WRITE)) {
        if (!is_dir) push_locked(Kind::modified_data, path);
      } else if (ev.mask & IN_DELETE) {
        push_locked(Kind::removed, path);
      } else if (ev.mask & IN_ATTRIB) {
        push_locked(Kind::modified_metadata, path);
      }
    }
    for (const auto& [cookie, gone] : moved_from_folders) drop_prefix_locked(gone);
  }

  void read_loop() {
    alignas(inotify_event) std::array<char, 64 * 1024> buffer{};
    for (;;) {
      std::array<pollfd, 2> fds{pollfd{fd_, POLLIN, 0}, pollfd{wake_fd_, POLLIN, 0}};
      int n = ::poll(fds.data(), fds.size(), -1);
      if (n < 0) {
        if (errno == EINTR) continue;
        std::lock_guard lock(mutex_);
        queue_.push_back(Notification{Kind::other, {}, errno_text(errno)});
        return;
      }
      if (fds[1].revents != 0) return;
      if ((fds[0].revents & POLLIN) == 0) continue;
      for (;;) {
        ssize_t got = ::read(fd_, buffer.data(), buffer.size());
        if (got <= 0) break;  // EAGAIN: drained
        handle_batch(buffer.data(), static_cast<std::size_t>(got));
      }
    }
  }

  int fd_;
  int wake_fd_;
  std::mutex mutex_;
  struct Watched {
    fs::path path;
    int depth = 0;  // levels below the watched root
  };
  std::map<int, Watched> folders_;
  std::deque<Notification> queue_;
  std::thread reader_;  // last: started after the members it uses exist
};

}  // namespace

Result<std::unique_ptr<Watcher>> create_watcher() {
  int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return Error(errno_text(errno));
  int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) {
    int err = errno;
    ::close(fd);
    return Error(errno_text(err));
  }
  return std::unique_ptr<Watcher>(std::make_unique<InotifyWatcher>(fd, wake));
}

}  // namespace corvu::fswatch
