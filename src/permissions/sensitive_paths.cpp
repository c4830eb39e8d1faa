#include "permissions/sensitive_paths.h"

#include <array>
#include <clocale>
#include <cwctype>
#include <locale.h>

namespace corvu::permissions {
namespace {

constexpr std::array<std::string_view, 17> kSensitiveFragments = {
    ".ssh", ".aws", ".gnupg", ".credentials", ".env", ".secret", "credentials.json",
    ".kube/config", ".docker/config.json", "id_rsa", "id_ed25519",
    // The same kinds where this system keeps them: the desktop keyrings and wallet, the password
    // store, and the files that hold login passwords and tokens for hosts and git remotes.
    ".local/share/keyrings", ".local/share/kwalletd", ".password-store", ".netrc", ".git-credentials",
    ".pgpass"};

// glibc's built-in C.UTF-8 locale carries the simple case mappings of all of Unicode.
locale_t utf8_locale() {
  static locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return loc;
}

// Decodes one UTF-8 sequence at s[i]; 0 length when the bytes there are not valid UTF-8.
std::size_t decode(std::string_view s, std::size_t i, char32_t& cp) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
  if (len == 0 || i + len > s.size()) return 0;
  if (len == 1) {
    cp = c;
    return 1;
  }
  cp = c & (0x7F >> len);
  for (std::size_t k = 1; k < len; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

void encode(char32_t cp, std::string& out) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

std::string unicode_lower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  locale_t loc = utf8_locale();
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    std::size_t len = decode(text, i, cp);
    if (len == 0) {
      out += text[i++];
      continue;
    }
    i += len;
    if (cp < 0x80) {
      out += (cp >= 'A' && cp <= 'Z') ? static_cast<char>(cp + 32) : static_cast<char>(cp);
    } else if (cp == 0x130) {
      out += "i\xCC\x87";  // the one character whose full lower case is two characters
    } else if (cp == 0x212A) {
      out += 'k';  // KELVIN SIGN, also when no UTF-8 locale is available
    } else {
      char32_t lower = loc ? static_cast<char32_t>(towlower_l(static_cast<wint_t>(cp), loc)) : cp;
      encode(lower, out);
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
