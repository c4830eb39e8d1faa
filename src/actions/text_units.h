#pragma once
// Small text helpers of the desktop actions: trimming, ASCII lower-casing, UTF-16 units and
// character counts of UTF-8 text. Decoding and its replacement rule (U+FFFD) are common/utf8's.

#include <cstddef>
#include <string>
#include <string_view>

#include "common/utf8.h"

namespace corvu::actions {

std::string ascii_lower(std::string_view s);
inline std::u16string utf16_units(std::string_view text) { return utf8::to_utf16(text); }
// Unicode scalar values.
inline std::size_t count_scalars(std::string_view text) { return utf8::count_scalars(text); }
// Decodes one scalar at `i` (advancing it); U+FFFD for an invalid sequence.
inline char32_t next_scalar(std::string_view s, std::size_t& i) { return utf8::next(s, i); }
inline void append_utf8(std::string& out, char32_t c) { utf8::append(out, c); }

}  // namespace corvu::actions

namespace corvu::actions {
// The first character upper-cased (full mapping), the rest kept.
std::string capitalize_first(std::string_view text);
}  // namespace corvu::actions
