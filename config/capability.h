#pragma once
// Which built-in shell commands ("plugin:<plug-in>|<command>") the page may call, from which
// windows and from which pages. Pages not served from the program's own asset origin can call
// nothing at all, neither built-in commands nor the program's own.

#include <span>
#include <string_view>

#include "common/result.h"

namespace corvu::config {

// The shell's internal command for fetching data streamed over a channel; local pages only.
inline constexpr std::string_view kChannelFetchCommand = "plugin:__channel|fetch";

// The window label patterns of every grant entry; "*" is any run of characters.
inline constexpr std::string_view kGrantedWindowPatterns[] = {"detached-*", "main", "oauth-*"};

// The granted wire names, sorted byte-wise (117).
std::span<const std::string_view> granted_commands();

// Whole-label, case-sensitive glob match; "*" matches any run, the empty one included.
bool label_matches(std::string_view pattern, std::string_view label);

// True when the page's address lies within the local asset origin. A malformed address is remote.
bool is_local_page(std::string_view page_url);

// Admits or refuses one call; the refusal reads "Command {wire_name} not allowed by ACL".
Result<void> check_access(std::string_view wire_name, std::string_view window_label, std::string_view page_url);

}  // namespace corvu::config
