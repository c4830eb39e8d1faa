/*
 * Changes letter case in UTF-8 text without touching the process locale: one function lowers ASCII
 * bytes only, the other raises just the first character.
 */
#include "actions/text_units.h"

namespace corvu::actions {

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  // Bytes of multi-byte characters lie outside A to Z, so they pass unchanged.
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace corvu::actions

#include <locale.h>
#include <wctype.h>

#include "permissions/sensitive_paths.h"

namespace corvu::actions {

std::string capitalize_first(std::string_view text) {
  if (text.empty()) return {};
  std::size_t i = 0;
  const char32_t first = next_scalar(text, i);
  // Created once and kept; if creation fails, a non-ASCII first character stays as it is.
  static locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  std::string out;
  if (first < 0x80) {
    out.push_back(first >= 'a' && first <= 'z' ? static_cast<char>(first - 32) : static_cast<char>(first));
  } else if (first == 0xDF) {
    out += "SS";  // the full upper case of sharp s is two letters
  } else {
    append_utf8(out, loc ? static_cast<char32_t>(towupper_l(static_cast<wint_t>(first), loc)) : first);
  }
  out.append(text.substr(i));
  return out;
}

}  // namespace corvu::actions
