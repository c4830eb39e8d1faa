#pragma once
// The safety block-list: applications that are never read or driven, whatever the user allows.
// No input or output; runs before every capture, read and action.

#include <span>
#include <string_view>

namespace corvu::permissions {

// True when the lower-cased id begins with a reverse-domain or password-manager prefix, or
// equals a listed executable id.
bool is_blocklisted_app(std::string_view app_id);

// The tables, for tests and for the views that explain the list.
std::span<const std::string_view> blocklist_prefixes();     // begins-with entries
std::span<const std::string_view> blocklist_executables();  // exact entries

}  // namespace corvu::permissions
