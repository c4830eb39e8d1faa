/*
 * Decides at start-up whether this process becomes the running instance or passes its arguments to
 * the one already there. instance_folder picks the place, and acquire_instance then alternates
 * between trying the file lock and trying the socket until one succeeds or the deadline passes.
 * The winner keeps both descriptors in an InstanceLock and serves later starts through accept_one;
 * encode_handover and decode_handover form the two ends of that exchange. The lock alone decides
 * who runs, so the socket file may be removed or bound only while the lock is held.
 */
#include "platform/shell/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>

#include "common/json.h"
#include "common/json_limits.h"
#include "diagnostics/log.h"

namespace corvu::shell {
namespace {

// A hand-over is a few arguments and a path; anything larger is not ours.
constexpr std::size_t kMaxHandoverBytes = 256 * 1024;
// Ends in a line feed because the waiting side reads it with read_line, which stops there.
constexpr std::string_view kAck = "ok\n";

std::string errno_text(int err) { return std::error_code(err, std::generic_category()).message(); }

using Clock = std::chrono::steady_clock;

// Clamped at zero because poll takes a negative timeout as "wait for ever". A deadline 30 ms past
// gives 0, so poll only checks and returns.
int remaining_ms(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

Result<sockaddr_un> socket_address(const std::filesystem::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string s = path.string();
  // sun_path must also hold the closing zero byte. With Linux's 108-byte field, a path of 107
  // bytes fits and one of 108 is refused.
  if (s.size() >= sizeof(addr.sun_path)) return Error("The instance socket path " + s + " is too long.");
  std::memcpy(addr.sun_path, s.c_str(), s.size() + 1);
  return addr;
}

bool write_all(int fd, std::string_view data, Clock::time_point deadline) {
  while (!data.empty()) {
    // MSG_NOSIGNAL turns a peer that has closed into an EPIPE error; without it SIGPIPE would end
    // the process by default.
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, remaining_ms(deadline)) <= 0) return false;
        continue;
      }
      return false;
    }
    // send may take only part of the data: if 4 of 10 bytes went out, the next round sends the
    // remaining 6.
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Reads until EOF, a line feed, the limit or the deadline.
std::optional<std::string> read_line(int fd, Clock::time_point deadline) {
  std::string out;
  char buf[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, remaining_ms(deadline));
    if (r < 0 && errno == EINTR) continue;
    // Zero from poll means the deadline passed; text received so far is dropped, not returned as a
    // short line.
    if (r <= 0) return std::nullopt;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return std::nullopt;
    }
    if (n == 0) return out;
    out.append(buf, static_cast<std::size_t>(n));
    // Tested after each piece of at most 4096 bytes, so the buffer never grows further than that
    // past the limit.
    if (out.size() > kMaxHandoverBytes) return std::nullopt;
    if (auto nl = out.find('\n'); nl != std::string::npos) {
      // Bytes after the line feed are discarded: a connection carries one line in each direction.
      out.resize(nl);
      return out;
    }
  }
}

// Tells acquire_instance how to go on: only not_listening leads to another try, the other three
// end the start.
enum class HandOver { sent, unanswered, not_listening, foreign };

// Makes one attempt on a fresh connection, which is closed on every path. The peer's user is
// checked before the first byte is written, and `unanswered` means the line could not be written
// in full.
HandOver try_hand_over(const std::filesystem::path& socket_path, const Handover& mine, Clock::time_point deadline) {
  auto addr = socket_address(socket_path);
  if (!addr) return HandOver::not_listening;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return HandOver::not_listening;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr.value()), sizeof(sockaddr_un)) != 0) {
    ::close(fd);
    return HandOver::not_listening;  // not listening yet
  }
  // The arguments and the working folder go to this user's own program only.
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::getuid()) {
    ::close(fd);
    return HandOver::foreign;
  }
  bool sent = write_all(fd, encode_handover(mine), deadline);
  // The acknowledgement says the running instance has taken it; without one the start still
  // ends, since a second window must never open beside the first.
  if (sent) (void)read_line(fd, deadline);
  ::close(fd);
  return sent ? HandOver::sent : HandOver::unanswered;
}

// Whether `p` is a folder (not a link to one) of this user's that nobody else may enter.
bool is_private_folder(const std::filesystem::path& p) {
  struct stat st {};
  // lstat looks at the name itself, so a symbolic link fails S_ISDIR even when it points to a good
  // folder. The mask 077 covers group and others: 0700 passes, while 0750 leaves 050 and fails.
  return ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

// Makes `p` a private folder of this user's: creates it (its parent must exist) or takes an
// existing folder of this user's and makes it 0700. False when the name is another user's, or
// is not a folder.
bool make_private_folder(const std::filesystem::path& p) {
  if (::mkdir(p.c_str(), 0700) != 0 && errno != EEXIST) return false;
  // The owner check and the mode change both go through this descriptor, so they act on the same
  // folder even if the name is replaced in between. O_NOFOLLOW makes a link in the last place
  // fail.
  int fd = ::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  bool ours = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
  // 07777 includes the set-id and sticky bits, so 01700 is also brought back to 0700.
  if (ours && (st.st_mode & 07777) != 0700) ours = ::fchmod(fd, 0700) == 0;
  ::close(fd);
  return ours;
}

}  // namespace

InstanceFolderPlaces instance_folder_places_from_env() {
  InstanceFolderPlaces places;
  const auto absolute = [](const char* name) -> std::optional<std::filesystem::path> {
    const char* v = std::getenv(name);
    // Unset, empty and relative values all count as absent; a relative one would make the folder
    // depend on where the program was started.
    if (!v || v[0] != '/') return std::nullopt;
    return std::filesystem::path(v);
  };
  places.runtime_dir = absolute("XDG_RUNTIME_DIR");
  if (auto tmp = absolute("TMPDIR")) places.tmp_dir = *tmp;
  places.home = absolute("HOME");
  return places;
}

// The order of the places matters: two starts that chose differently would lock different files
// and both run. With identifier "app" and user 1000, the second choice is "/tmp/app-1000".
Result<std::filesystem::path> instance_folder(std::string_view identifier, const InstanceFolderPlaces& places) {
  if (places.runtime_dir && is_private_folder(*places.runtime_dir)) return *places.runtime_dir;
  const std::string name = std::string(identifier) + "-" + std::to_string(::getuid());
  if (auto tmp = places.tmp_dir / name; make_private_folder(tmp)) return tmp;
  // Another user made that name first: the user's own home holds the folder instead.
  if (places.home) {
    const auto parent = *places.home / ".cache" / std::string(identifier);
    std::error_code ec;
    // make_private_folder creates just the last level, so the levels above it must exist first.
    std::filesystem::create_directories(parent, ec);
    if (auto folder = parent / "instance"; !ec && make_private_folder(folder)) return folder;
  }
  return Error("No private folder for the instance lock could be made (" + (places.tmp_dir / name).string() +
               " belongs to another user, and the home folder has none).");
}

std::string encode_handover(const Handover& h) {
  OrderedJson j;
  j["args"] = h.args;
  j["cwd"] = h.cwd;
  // Indent -1 keeps the JSON on one line, and line feeds inside arguments are escaped, so the only
  // raw one is the terminator. Arguments may hold bytes that are not UTF-8; `replace` substitutes
  // them where dump would otherwise throw.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

Result<Handover> decode_handover(std::string_view line) {
  auto parsed = parse_json_limited(line);
  if (!parsed || !parsed->is_object()) return Error("The hand-over is not a JSON object.");
  const Json& j = parsed.value();
  auto args = j.find("args");
  auto cwd = j.find("cwd");
  if (args == j.end() || !args->is_array() || cwd == j.end() || !cwd->is_string())
    return Error("The hand-over lacks its args or cwd.");
  Handover h;
  for (const auto& a : *args) {
    if (!a.is_string()) return Error("The hand-over's args are not all texts.");
    h.args.push_back(a.get<std::string>());
  }
  h.cwd = cwd->get<std::string>();
  return h;
}

Result<std::unique_ptr<InstanceLock>> acquire_instance(const std::filesystem::path& folder, std::string_view identifier,
                                                       const Handover& mine, std::chrono::milliseconds timeout) {
  const std::string stem = std::string(identifier) + "-" + std::to_string(::getuid());
  const auto lock_path = folder / (stem + ".lock");
  const auto socket_path = folder / (stem + ".sock");
  // Checked before the lock file is touched, so a path that is too long fails at once and not
  // after the lock is won.
  CORVU_TRY(auto addr, socket_address(socket_path));

  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  // O_CLOEXEC matters here: a program started with exec would otherwise inherit the descriptor and
  // keep the flock after this process has ended.
  int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock_fd < 0)
    return Error("The instance lock " + lock_path.string() + " could not be opened: " + errno_text(errno));

  const auto deadline = Clock::now() + timeout;
  for (;;) {
    // Tried anew each round, so if the holder ends while this start is waiting, this start takes
    // over as the running instance.
    if (::flock(lock_fd, LOCK_EX | LOCK_NB) == 0) break;
    if (errno != EWOULDBLOCK && errno != EINTR) {
      int err = errno;
      ::close(lock_fd);
      return Error("The instance lock could not be taken: " + errno_text(err));
    }
    // Another instance holds the lock: hand over once it listens.
    switch (try_hand_over(socket_path, mine, deadline)) {
      case HandOver::sent:
        ::close(lock_fd);
        return std::unique_ptr<InstanceLock>();
      case HandOver::unanswered:
        ::close(lock_fd);
        return Error("Corvu OS is already running but did not take the hand-over.");
      case HandOver::foreign:
        ::close(lock_fd);
        return Error("The instance socket " + socket_path.string() + " belongs to another user's program.");
      case HandOver::not_listening:
        break;
    }
    // Tested after an attempt, so even a zero timeout tries the lock and the socket once.
    if (Clock::now() >= deadline) {
      ::close(lock_fd);
      return Error("Corvu OS is already running but does not answer.");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }

  // We hold the lock, so any socket file is left over from an instance that ended without cleaning up.
  ::unlink(socket_path.c_str());
  // Non-blocking so that accept_one returns at once when no start is waiting.
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    int err = errno;
    ::close(lock_fd);
    return Error("The instance socket could not be created: " + errno_text(err));
  }
  // bind creates the socket file with a mode cut by the umask, so 0077 leaves group and others no
  // access. The umask belongs to the whole process, hence the prompt restore.
  mode_t old_mask = ::umask(0077);
  int bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(sockaddr_un));
  int bind_err = errno;
  ::umask(old_mask);
  if (bound != 0 || ::listen(fd, 8) != 0) {
    int err = bound != 0 ? bind_err : errno;
    ::close(fd);
    ::close(lock_fd);
    return Error("The instance socket " + socket_path.string() + " could not be bound: " + errno_text(err));
  }
  // The constructor is private and open to this friend function, which make_unique could not use.
  auto lock = std::unique_ptr<InstanceLock>(new InstanceLock());
  lock->lock_fd_ = lock_fd;
  lock->listen_fd_ = fd;
  lock->socket_path_ = socket_path;
  return lock;
}

// The socket file goes before the lock is released. In the other order, a new start could take the
// lock and bind its socket, and this unlink would then remove the new one.
InstanceLock::~InstanceLock() {
  if (listen_fd_ >= 0) {
    ::close(listen_fd_);
    ::unlink(socket_path_.c_str());
  }
  // The lock file itself stays: removing it would let two starts lock different files.
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

std::optional<Handover> InstanceLock::accept_one(std::chrono::milliseconds timeout) {
  int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return std::nullopt;
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::getuid()) {
    log::warn("corvu_os::shell", "[corvu-os] Refused an instance hand-over from another user");
    ::close(fd);
    return std::nullopt;
  }
  // One deadline covers both reading the line and sending the acknowledgement.
  const auto deadline = Clock::now() + timeout;
  auto line = read_line(fd, deadline);
  std::optional<Handover> result;
  if (line) {
    // Only a line that decodes is acknowledged; after a malformed one the sender just sees the
    // connection close.
    auto h = decode_handover(*line);
    if (h) {
      result = std::move(h).value();
      (void)write_all(fd, kAck, deadline);
    } else {
      log::warn("corvu_os::shell", "[corvu-os] Ignored a malformed instance hand-over: {}", h.error().message);
    }
  }
  ::close(fd);
  return result;
}

}  // namespace corvu::shell
