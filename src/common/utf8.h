#pragma once
// The program's one UTF-8 decoder.
//
// Replacement rule: where the bytes are not well-formed UTF-8, the longest beginning of a
// well-formed sequence found there (at least one byte) becomes one U+FFFD, and decoding goes on
// after it. So a sequence cut short ("\xF0\x9F\x98" then "b") is one U+FFFD, while a byte that
// can never start or continue a sequence (0xC0, 0xFF, a continuation byte on its own, the 0xA0
// after 0xED that would make a surrogate) is one U+FFFD each. This is the practice Unicode
// recommends and web decoders follow, so text shown here matches what the page would decode.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace corvu::utf8 {

inline constexpr char32_t kReplacement = 0xFFFD;
inline constexpr std::string_view kReplacementText = "\xEF\xBF\xBD";

// Length of the well-formed sequence at s[i], 0 when there is none.
std::size_t sequence_length(std::string_view s, std::size_t i);
// Decodes the scalar at s[i] and moves i past it; U+FFFD, by the rule above, where the bytes are
// not well-formed.
char32_t next(std::string_view s, std::size_t& i);
bool is_valid(std::string_view s);
// The bytes as valid UTF-8, by the rule above.
std::string lossy(std::string_view bytes);
void append(std::string& out, char32_t c);

// Unicode scalar values, counting each U+FFFD of the rule as one.
std::size_t count_scalars(std::string_view s);
std::u16string to_utf16(std::string_view s);
// UTF-16 code units of the text, without building it.
std::size_t utf16_length(std::string_view s);

// The White_Space property.
bool is_white_space(char32_t c);
// Trims white space at either end; bytes that are not well-formed are never white space.
std::string_view trim(std::string_view s);
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);
// Trims ASCII white space (space, tab, line feed, carriage return, form feed, vertical tab) only:
// for the output of system tools and identity records, which are ASCII-framed.
std::string_view trim_ascii(std::string_view s);
// Full Unicode lower-casing of UTF-8 text (CAPITAL I WITH DOT ABOVE becomes "i" + COMBINING DOT
// ABOVE, as full case mapping has it): the one mapping for identities, names and queries. Bytes
// that are not valid UTF-8 are kept unchanged, so two identities never meet by replacement.
std::string unicode_lower(std::string_view text);
// Splits on runs of white space; no empty words.
std::vector<std::string_view> split_white_space(std::string_view s);

}  // namespace corvu::utf8
