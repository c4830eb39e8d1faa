#pragma once
// Small text helpers of the desktop actions: trimming, ASCII lower-casing, UTF-16 units and
// character counts of UTF-8 text. Invalid UTF-8 decodes to U+FFFD.

#include <cstddef>
#include <string>
#include <string_view>

namespace corvu::actions {

std::string trim_ascii_space(std::string_view s);
// Trims characters with the Unicode White_Space property at both ends.
std::string trim_unicode_space(std::string_view s);
std::string ascii_lower(std::string_view s);
std::u16string utf16_units(std::string_view utf8);
// Unicode scalar values.
std::size_t count_scalars(std::string_view utf8);
// Decodes one scalar at `i` (advancing it); U+FFFD for an invalid sequence.
char32_t next_scalar(std::string_view s, std::size_t& i);
void append_utf8(std::string& out, char32_t c);

}  // namespace corvu::actions

namespace corvu::actions {
// Full Unicode lower-casing (root locale).
std::string unicode_lower(std::string_view utf8);
// The first character upper-cased (full mapping), the rest kept.
std::string capitalize_first(std::string_view utf8);
}  // namespace corvu::actions
