#pragma once
// A companion's file access: list a folder, read a file as text or Base64 (quiet: no gate, no
// card, no indicator), write a text file and open a file or folder with its default application
// (driving actions: the gate, a folder card when needed, the indicator).

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "common/json.h"
#include "common/result.h"

namespace corvu::shell {
class AppHandle;
}

namespace corvu::actions {

inline constexpr std::uintmax_t kMaxReadBytes = 52'428'800;
inline constexpr std::size_t kMaxWriteBytes = 52'428'800;

// The canonical path when it lies in the allowed area and outside <root>/.config and .access.
Result<std::filesystem::path> check_granted_path(const std::string& path);

Result<OrderedJson> read_dir(const std::string& path);
Result<std::string> read_text_file(const std::string& path);
Result<std::string> read_file_base64(const std::string& path);
Result<std::string> write_file(shell::AppHandle* app, const std::string& path, const std::string& content,
                               const std::optional<std::string>& actor);
Result<std::string> open_path(shell::AppHandle* app, const std::string& path, const std::optional<std::string>& actor);

// Refuses what would run rather than open: executables (any execute bit), scripts (a "#!" line),
// ELF images and desktop entries.
Result<void> refuse_runnable(const std::filesystem::path& canonical);
// "file://" and the absolute path, percent-encoded.
std::string file_uri(const std::filesystem::path& absolute);
std::string base64_encode(std::string_view bytes);

}  // namespace corvu::actions
