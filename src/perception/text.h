#pragma once
// Text helpers of the perception subsystem: Unicode white space, trimming and lower-casing.

#include <string>
#include <string_view>
#include <vector>

namespace corvu::perception {

// Full lower-casing, the same mapping the permission layer uses for identities.
std::string unicode_lower(std::string_view text);
// Trims Unicode white space (the White_Space property) at both ends.
std::string_view trim(std::string_view text);
// Splits on runs of Unicode white space; no empty words.
std::vector<std::string_view> split_unicode_whitespace(std::string_view text);
// Text with every byte sequence that is not valid UTF-8 replaced by U+FFFD.
std::string valid_utf8(std::string_view text);

}  // namespace corvu::perception
