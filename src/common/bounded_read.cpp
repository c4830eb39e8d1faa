#include "common/bounded_read.h"
#include "common/os_error.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include <fmt/format.h>

namespace corvu {

Result<std::string> read_regular_fd(int fd, std::size_t max_bytes) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int e = errno;
    return Error(os_error_message(e), e);
  }
  if (!S_ISREG(st.st_mode)) return Error("the file is not a regular file");
  if (st.st_size < 0 || static_cast<std::uint64_t>(st.st_size) > max_bytes)
    return Error(fmt::format("the file is larger than {} bytes", max_bytes));
  std::string out;
  out.resize(static_cast<std::size_t>(st.st_size));
  std::size_t have = 0;
  for (;;) {
    if (have == out.size()) {
      // The file may have grown since the fstat; read on up to the limit.
      if (out.size() >= max_bytes + 1) break;
      out.resize(std::min(max_bytes + 1, std::max<std::size_t>(out.size() * 2, 4096)));
    }
    ssize_t n = ::read(fd, out.data() + have, out.size() - have);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int e = errno;
      return Error(os_error_message(e), e);
    }
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
  }
  if (have > max_bytes) return Error(fmt::format("the file is larger than {} bytes", max_bytes));
  out.resize(have);
  return out;
}

Result<std::string> read_regular_file(const std::filesystem::path& path, std::size_t max_bytes) {
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    const int e = errno;
    return Error(os_error_message(e), e);
  }
  auto out = read_regular_fd(fd, max_bytes);
  ::close(fd);
  return out;
}

}  // namespace corvu
