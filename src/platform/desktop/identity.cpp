// Code identity on Linux: executables carry no publisher signature, so an executable is known by
// the SHA-256 digest of its whole content.

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <memory>

#include "common/os_error.h"
#include "common/sha256.h"
#include "common/unique_fd.h"
#include "platform/desktop/desktop.h"

namespace corvu::desktop {

Result<std::string> file_sha256_identity(const std::filesystem::path& file) {
  UniqueFd in(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in.valid()) return Error(os_error_message(errno));
  Sha256 digest;
  if (!digest.ok()) return Error("The digest could not be started.");
  // Streamed, so a large executable is never held in memory whole.
  static constexpr std::size_t kChunk = 1 << 16;
  auto buffer = std::make_unique<char[]>(kChunk);
  for (;;) {
    ssize_t n = ::read(in.get(), buffer.get(), kChunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error(os_error_message(errno));
    }
    if (n == 0) break;
    digest.update(std::string_view(buffer.get(), static_cast<std::size_t>(n)));
  }
  std::string hex = digest.hex_digest();
  if (hex.empty()) return Error("The digest could not be finished.");
  return "sha256:" + hex;
}

}  // namespace corvu::desktop
