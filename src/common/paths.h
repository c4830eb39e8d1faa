#pragma once
// The path rules every path check uses: components compared exactly, links followed only where
// a rule says so, and paths shown as UTF-8 text.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/os_error.h"
#include "common/result.h"

namespace corvu::paths {

// Whether `s` is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool valid_utf8(std::string_view s);

// The last component when it is an ordinary name; trailing separators and "." components do not
// count. A path ending in "..", the root alone or an empty path has none.
std::optional<std::string> final_name(const std::filesystem::path& p);
// The path without its last component ("." components and trailing separators ignored). The root
// alone and the empty path have none; a single relative name has the empty path as parent.
std::optional<std::filesystem::path> parent(const std::filesystem::path& p);
// The absolute path of the existing file or folder `p` names, every link followed. A missing or
// unreachable path has none; the error is the system's description.
Result<std::filesystem::path> canonical(const std::filesystem::path& p);
// Whether `folder`'s components are the leading components of `p` (a folder lies under itself).
// Compared exactly, component by component, without touching the file system.
bool lies_under(const std::filesystem::path& p, const std::filesystem::path& folder);
// Whether a metadata query on `p`, following links, succeeds.
bool exists(const std::filesystem::path& p);
// Whether `p` is a link whose target does not exist: a write to it would land wherever it points.
bool is_dangling_link(const std::filesystem::path& p);
// The path as UTF-8 text for replies and files; bytes that are not UTF-8 become U+FFFD.
std::string display_text(const std::filesystem::path& p);
// "file://" and the absolute path with every byte outside A-Z a-z 0-9 - . _ ~ / percent-encoded.
std::string file_uri(std::string_view absolute_path);
// "{system message} (os error {code})", the tail of every passed-on system failure.
using ::corvu::os_error_text;

}  // namespace corvu::paths
