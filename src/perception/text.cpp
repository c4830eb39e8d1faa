#include "perception/text.h"

#include "permissions/sensitive_paths.h"

namespace corvu::perception {
namespace {

// Length of the Unicode white-space character at s[i], 0 when there is none.
std::size_t space_at(std::string_view s, std::size_t i) {
  auto b = [&](std::size_t k) { return k < s.size() ? static_cast<unsigned char>(s[k]) : 0u; };
  unsigned c = b(i);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  if (c == 0xC2 && (b(i + 1) == 0x85 || b(i + 1) == 0xA0)) return 2;  // U+0085, U+00A0
  if (c == 0xE1 && b(i + 1) == 0x9A && b(i + 2) == 0x80) return 3;      // U+1680
  if (c == 0xE2 && b(i + 1) == 0x80) {
    unsigned d = b(i + 2);
    if ((d >= 0x80 && d <= 0x8A) || d == 0xA8 || d == 0xA9 || d == 0xAF) return 3;  // U+2000..200A, 2028, 2029, 202F
  }
  if (c == 0xE2 && b(i + 1) == 0x81 && b(i + 2) == 0x9F) return 3;  // U+205F
  if (c == 0xE3 && b(i + 1) == 0x80 && b(i + 2) == 0x80) return 3;  // U+3000
  return 0;
}

// Length of the white-space character that ends at s[end - 1], 0 when there is none.
std::size_t space_before(std::string_view s, std::size_t end) {
  for (std::size_t len = 1; len <= 3 && len <= end; ++len)
    if (space_at(s, end - len) == len) return len;
  return 0;
}

}  // namespace

std::string unicode_lower(std::string_view text) { return permissions::unicode_lower(text); }

std::string_view trim(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t n = space_at(text, start);
    if (!n) break;
    start += n;
  }
  std::size_t end = text.size();
  while (end > start) {
    std::size_t n = space_before(text, end);
    if (!n) break;
    end -= n;
  }
  return text.substr(start, end - start);
}

std::vector<std::string_view> split_unicode_whitespace(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t i = 0, word = 0;
  while (i < text.size()) {
    if (std::size_t n = space_at(text, i)) {
      if (i > word) words.push_back(text.substr(word, i - word));
      i += n;
      word = i;
    } else {
      ++i;
    }
  }
  if (text.size() > word) words.push_back(text.substr(word));
  return words;
}

std::string valid_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  while (i < s.size()) {
    unsigned char c = b(i);
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    bool ok = len != 0 && i + len <= s.size();
    char32_t cp = len == 1 ? c : (c & (0x7F >> len));
    for (std::size_t k = 1; ok && k < len; ++k) {
      if ((b(i + k) & 0xC0) != 0x80) ok = false;
      else cp = (cp << 6) | (b(i + k) & 0x3F);
    }
    static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (ok && (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
    if (ok) {
      out.append(s.substr(i, len));
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

}  // namespace corvu::perception
