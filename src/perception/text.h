#pragma once
// Text helpers of the perception subsystem: Unicode white space, trimming and lower-casing. The
// decoding and its replacement rule are common/utf8's.

#include <string>
#include <string_view>
#include <vector>

#include "common/utf8.h"

namespace corvu::perception {

// Splits on runs of Unicode white space; no empty words.
inline std::vector<std::string_view> split_unicode_whitespace(std::string_view text) {
  return utf8::split_white_space(text);
}
// Text with every byte sequence that is not valid UTF-8 replaced by U+FFFD.
inline std::string valid_utf8(std::string_view text) { return utf8::lossy(text); }

}  // namespace corvu::perception
