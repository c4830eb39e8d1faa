#include "permissions/sensitive_paths.h"

#include "common/utf8.h"

#include <locale.h>
#include <array>
#include <clocale>
#include <cwctype>

namespace corvu::permissions {
namespace {

constexpr std::array<std::string_view, 17> kSensitiveFragments = {
    ".ssh", ".aws", ".gnupg", ".credentials", ".env", ".secret", "credentials.json", ".kube/config",
    ".docker/config.json", "id_rsa", "id_ed25519",
    // The same kinds where this system keeps them: the desktop keyrings and wallet, the password
    // store, and the files that hold login passwords and tokens for hosts and git remotes.
    ".local/share/keyrings", ".local/share/kwalletd", ".password-store", ".netrc", ".git-credentials", ".pgpass"};

// glibc's built-in C.UTF-8 locale carries the simple case mappings of all of Unicode.
locale_t utf8_locale() {
  static locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return loc;
}

}  // namespace

std::string unicode_lower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  locale_t loc = utf8_locale();
  for (std::size_t i = 0; i < text.size();) {
    // Bytes that are not UTF-8 stay as they are, so two identities never meet by replacement.
    if (utf8::sequence_length(text, i) == 0) {
      out += text[i++];
      continue;
    }
    const char32_t cp = utf8::next(text, i);
    if (cp < 0x80) {
      out += (cp >= 'A' && cp <= 'Z') ? static_cast<char>(cp + 32) : static_cast<char>(cp);
    } else if (cp == 0x130) {
      out += "i\xCC\x87";  // the one character whose full lower case is two characters
    } else if (cp == 0x212A) {
      out += 'k';  // KELVIN SIGN, also when no UTF-8 locale is available
    } else {
      char32_t lower = loc ? static_cast<char32_t>(towlower_l(static_cast<wint_t>(cp), loc)) : cp;
      utf8::append(out, lower);
    }
  }
  return out;
}

bool is_sensitive_path(std::string_view path_text) {
  std::string lower = unicode_lower(path_text);
  for (auto fragment : kSensitiveFragments)
    if (lower.find(fragment) != std::string::npos) return true;
  return false;
}

}  // namespace corvu::permissions
