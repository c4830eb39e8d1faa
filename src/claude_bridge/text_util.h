#pragma once
// Text helpers of the bridge: UTF-8 validity, Unicode white space, character counting.

#include <cstddef>
#include <string>
#include <string_view>

#include "common/utf8.h"

namespace corvu::claude_bridge::text {

inline bool is_valid_utf8(std::string_view s) { return utf8::is_valid(s); }
// Byte length of the first `n` characters (code points) of valid UTF-8.
std::size_t prefix_bytes(std::string_view s, std::size_t n);
// Decodes bytes as UTF-8, replacing each invalid sequence with U+FFFD (common/utf8's rule).
inline std::string lossy_utf8(std::string_view bytes) { return utf8::lossy(bytes); }

}  // namespace corvu::claude_bridge::text
