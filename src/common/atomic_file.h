#pragma once
// Files with user data are written whole to a temporary file in the same folder, flushed and
// renamed over the target, so a crash leaves either the old or the new content, never a mix.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace corvu {

struct AtomicWriteOptions {
  bool private_file = false;  // 0600 instead of 0644 (secrets, tokens)
};

// Which step of an atomic write failed, and the system's error number.
enum class AtomicWriteStage { create, write, replace };
struct AtomicWriteFailure {
  AtomicWriteStage stage;
  int os_error;
};
// The write itself; nullopt on success. The temporary file never outlives a failure.
std::optional<AtomicWriteFailure> replace_file_atomic(const std::filesystem::path& target, std::string_view bytes,
                                                     AtomicWriteOptions options = {});

// Error message is the system's description ("No such file or directory").
Result<void> write_file_atomic(const std::filesystem::path& target, std::string_view bytes,
                               AtomicWriteOptions options = {});

// Reads a whole file; error message is the system's description.
Result<std::string> read_file(const std::filesystem::path& path);

}  // namespace corvu
