#pragma once
// Reading a whole file that something outside the program may have planted: only a regular file
// is read (a FIFO would block for ever, a device such as /dev/zero never ends), and only up to a
// size limit named by the caller for the kind of file it reads.

#include <cstddef>
#include <filesystem>
#include <string>

#include "common/result.h"

namespace corvu {

// Files of our own configuration (workspace.json, skiv_apps.json, window state, relay record):
// a few kilobytes in use; a megabyte leaves room for thousands of grants.
inline constexpr std::size_t kConfigFileLimit = 1u << 20;
// A knowledge entry or skill document: the page keeps entries far smaller; 16 MiB bounds the
// memory one planted file can take.
inline constexpr std::size_t kDocumentFileLimit = 16u << 20;

// Opens `path` (links followed) without blocking, refuses anything but a regular file, and reads
// at most `max_bytes`. A failed system call answers the system's description with the error
// number as the error's kind; a refusal answers "the file is not a regular file" or "the file is
// larger than N bytes" with kind 0.
Result<std::string> read_regular_file(const std::filesystem::path& path, std::size_t max_bytes);
// The same for a descriptor opened by the caller (it stays open).
Result<std::string> read_regular_fd(int fd, std::size_t max_bytes);

}  // namespace corvu
