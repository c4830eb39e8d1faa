#pragma once
// One running instance per user and application identifier. The first start holds an flock on
// "<id>-<uid>.lock" and listens on the Unix socket "<id>-<uid>.sock" in a folder only the user can
// enter (instance_folder); a later start finds the lock taken, sends its arguments and working
// directory over the socket, waits for the acknowledgement and ends. A socket left by a crashed
// instance is removed by the next start that gets the lock. Both ends check the other's user
// (SO_PEERCRED): nothing is handed to, or taken from, another user's process.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace corvu::shell {

struct Handover {
  std::vector<std::string> args;
  std::string cwd;
};

class InstanceLock {
 public:
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  // The listening socket; readable when a later start connects. Non-blocking.
  int listen_fd() const { return listen_fd_; }
  // Takes one pending hand-over, if any, and acknowledges it. Never blocks longer than `timeout`.
  std::optional<Handover> accept_one(std::chrono::milliseconds timeout = std::chrono::milliseconds(1000));
  const std::filesystem::path& socket_path() const { return socket_path_; }

 private:
  friend Result<std::unique_ptr<InstanceLock>> acquire_instance(const std::filesystem::path&, std::string_view,
                                                                const Handover&, std::chrono::milliseconds);
  InstanceLock() = default;
  int lock_fd_ = -1;
  int listen_fd_ = -1;
  std::filesystem::path socket_path_;
};

// Where the lock and the socket live: the session's runtime folder ($XDG_RUNTIME_DIR) when it is
// a folder of this user's that nobody else may enter; otherwise "<tmp>/<id>-<uid>" ($TMPDIR or
// /tmp), made mode 0700 and checked to be this user's own folder; and when another user holds that
// name, "<home>/.cache/<id>/instance", likewise made and checked. Every start of the same user
// in the same state comes to the same folder. An error when none of them can be had.
struct InstanceFolderPlaces {
  std::optional<std::filesystem::path> runtime_dir;  // $XDG_RUNTIME_DIR, when set
  std::filesystem::path tmp_dir = "/tmp";
  std::optional<std::filesystem::path> home;
};
InstanceFolderPlaces instance_folder_places_from_env();
Result<std::filesystem::path> instance_folder(std::string_view identifier,
                                              const InstanceFolderPlaces& places = instance_folder_places_from_env());

// Becomes the running instance (a lock is returned) or hands `mine` to the running one (null is
// returned: the caller ends with exit code 0). `timeout` bounds the wait for a running instance
// that holds the lock but has not started listening yet.
Result<std::unique_ptr<InstanceLock>> acquire_instance(const std::filesystem::path& folder, std::string_view identifier,
                                                       const Handover& mine,
                                                       std::chrono::milliseconds timeout = std::chrono::seconds(5));

// Wire form of a hand-over (one JSON line); parse refuses anything that is not exactly that.
std::string encode_handover(const Handover& h);
Result<Handover> decode_handover(std::string_view line);

}  // namespace corvu::shell
