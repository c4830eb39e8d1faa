#pragma once
// What a pipe carries until its writer closes it, with a deadline and a cap: the clipboard's and
// the screenshot service's transfers.

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <optional>

namespace corvu::windowing::wayland {

// None past the deadline, past `cap` bytes, or on a read error. `Bytes`: std::string or
// std::vector<std::uint8_t>.
template <class Bytes>
std::optional<Bytes> read_until_closed(int fd, std::chrono::milliseconds limit, std::size_t cap,
                                       std::size_t expected = 0) {
  Bytes out;
  out.reserve(expected);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  char buf[1 << 16];
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return std::nullopt;
    pollfd p{fd, POLLIN, 0};
    const int r = ::poll(&p, 1, static_cast<int>(left));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return std::nullopt;
    const ssize_t n = ::read(fd, buf, sizeof(buf));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return out;
    out.insert(out.end(), buf, buf + n);
    if (out.size() > cap) return std::nullopt;
  }
}

}  // namespace corvu::windowing::wayland
