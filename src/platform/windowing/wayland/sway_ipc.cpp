/*
 * Sends framed requests over a Unix stream socket and turns the replies into JSON. request() runs
 * exchange(), which connects if needed, writes header and payload, then reads a header and a body
 * of the length it announces. The descriptor is kept between calls, so a failure that could leave
 * part of a reply unread closes it; request() takes the closed descriptor as its cue for one more
 * try.
 */
#include "platform/windowing/wayland/sway_ipc.h"

#include "common/json_limits.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace corvu::windowing::wayland {
namespace {

constexpr char kMagic[] = {'i', '3', '-', 'i', 'p', 'c'};
// Six magic bytes, then two 4-byte numbers: 14 bytes in all, with the length at offset 6 and the
// type at 10.
constexpr std::size_t kHeader = sizeof(kMagic) + 8;
// A tree of a few hundred windows is well under a megabyte; more means the stream is broken.
constexpr std::uint32_t kMaxReply = 16u << 20;
// The compositor answers in microseconds; a busy one within this.
constexpr int kReplyTimeoutMs = 2000;

bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    // MSG_NOSIGNAL turns a peer that has closed into an error return; without it SIGPIPE would by
    // default end the process.
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// The timeout applies to each wait, not to the whole read, so it starts anew after every chunk. An
// end of stream before `size` bytes is a failure; a size of 0 succeeds at once.
bool read_all(int fd, char* data, std::size_t size) {
  while (size > 0) {
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, kReplyTimeoutMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    const ssize_t n = ::read(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

std::string SwayIpc::default_path() {
  for (const char* name : {"SWAYSOCK", "I3SOCK"})
    if (const char* v = std::getenv(name); v && *v) return v;
  return {};
}

SwayIpc::SwayIpc(std::string path) : path_(path.empty() ? default_path() : std::move(path)) {}

SwayIpc::~SwayIpc() { close_socket(); }

void SwayIpc::close_socket() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool SwayIpc::connect_socket() {
  if (fd_ >= 0) return true;
  sockaddr_un addr{};
  // The path must leave room for its terminating zero, which the copy below includes.
  if (path_.empty() || path_.size() >= sizeof(addr.sun_path)) return false;
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path_.c_str(), path_.size() + 1);
  fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return false;
  if (::connect(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0) {
    close_socket();
    return false;
  }
  return true;
}

Result<Json> SwayIpc::exchange(std::uint32_t type, const std::string& payload) {
  if (!connect_socket()) return Error("sway's IPC socket could not be reached.");
  const auto length = static_cast<std::uint32_t>(payload.size());
  std::string message(kMagic, sizeof(kMagic));
  message.append(reinterpret_cast<const char*>(&length), 4);
  message.append(reinterpret_cast<const char*>(&type), 4);
  message += payload;
  char header[kHeader];
  if (!write_all(fd_, message.data(), message.size()) || !read_all(fd_, header, kHeader) ||
      std::memcmp(header, kMagic, sizeof(kMagic)) != 0) {
    close_socket();
    return Error("sway's IPC socket did not answer.");
  }
  std::uint32_t reply_length = 0, reply_type = 0;
  std::memcpy(&reply_length, header + 6, 4);
  std::memcpy(&reply_type, header + 10, 4);
  std::string body(reply_length, '\0');
  if (reply_length > kMaxReply || reply_type != type || !read_all(fd_, body.data(), body.size())) {
    close_socket();
    return Error("sway's IPC socket did not answer.");
  }
  auto parsed = parse_json_limited(body);
  // The body has been read in full here, so the stream stands at the end of a reply and the socket
  // stays open; request() therefore does not retry.
  if (!parsed) return Error("sway's IPC socket answered something that is not JSON.");
  return std::move(parsed).value();
}

Result<Json> SwayIpc::request(std::uint32_t type, const std::string& payload) {
  auto first = exchange(type, payload);
  if (first || fd_ >= 0) return first;
  return exchange(type, payload);  // the compositor restarted its socket, or ours timed out
}

bool SwayIpc::answers() {
  auto version = request(kGetVersion);
  return version && version->is_object() && version->contains("major");
}

}  // namespace corvu::windowing::wayland
