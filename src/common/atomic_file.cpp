#include "common/atomic_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <random>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace corvu {
namespace {
std::string errno_text(int e) { return std::strerror(e); }

std::string temp_suffix() {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string s = ".tmp-";
  for (int i = 0; i < 12; ++i) s += kHex[rng() % 16];
  return s;
}
}  // namespace

std::optional<AtomicWriteFailure> replace_file_atomic(const std::filesystem::path& target, std::string_view bytes,
                                                     AtomicWriteOptions options) {
  std::filesystem::path tmp = target;
  tmp += temp_suffix();
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, options.private_file ? 0600 : 0644);
  if (fd < 0) return AtomicWriteFailure{AtomicWriteStage::create, errno};
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      ::unlink(tmp.c_str());
      return AtomicWriteFailure{AtomicWriteStage::write, e};
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    return AtomicWriteFailure{AtomicWriteStage::write, e};
  }
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    return AtomicWriteFailure{AtomicWriteStage::replace, e};
  }
  return std::nullopt;
}

Result<void> write_file_atomic(const std::filesystem::path& target, std::string_view bytes,
                               AtomicWriteOptions options) {
  if (auto failure = replace_file_atomic(target, bytes, options)) return Error(errno_text(failure->os_error));
  return ok();
}

Result<std::string> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Error(errno_text(errno ? errno : ENOENT));
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return Error(errno_text(EIO));
  return ss.str();
}

}  // namespace corvu
