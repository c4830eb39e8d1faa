// minisign signature files, verified with OpenSSL's Ed25519 and BLAKE2b-512.
//
// Public key file:  "untrusted comment: ...\n" + base64("Ed" || key id[8] || public key[32]) + "\n"
// Signature file:   "untrusted comment: ...\n" + base64(alg[2] || key id[8] || signature[64]) + "\n"
//                   "trusted comment: <text>\n" + base64(global signature[64]) + "\n"
// alg "Ed" signs the data itself, "ED" its BLAKE2b-512 digest; the global signature covers the
// signature bytes followed by the trusted comment text, so the comment cannot be swapped.

#include <memory>
#include <string>
#include <vector>

#include <openssl/evp.h>

#include "platform/updater/updater.h"

namespace corvu::updater {
namespace {

constexpr std::string_view kTrustedPrefix = "trusted comment: ";
constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};

std::optional<std::string> base64_decode(std::string_view text) {
  std::string clean;
  for (char c : text)
    if (c != '\n' && c != '\r' && c != ' ') clean.push_back(c);
  if (clean.size() % 4 != 0) return std::nullopt;
  std::string out(clean.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(clean.data()), static_cast<int>(clean.size()));
  if (n < 0) return std::nullopt;
  std::size_t size = static_cast<std::size_t>(n);
  // EVP_DecodeBlock keeps the padding's zero bytes; drop one per "=".
  if (!clean.empty() && clean.back() == '=') --size;
  if (clean.size() > 1 && clean[clean.size() - 2] == '=') --size;
  out.resize(size);
  return out;
}

std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    std::string line(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return lines;
}

// The file text: the setting holds it base64-encoded; a plain file is accepted as well.
std::string file_text(std::string_view setting) {
  if (setting.starts_with(kUntrustedPrefix)) return std::string(setting);
  auto decoded = base64_decode(setting);
  return decoded ? *decoded : std::string();
}

bool ed25519_verify(const std::string& public_key, std::string_view message, std::string_view signature) {
  std::unique_ptr<EVP_PKEY, PkeyFree> key(EVP_PKEY_new_raw_public_key(
      EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(public_key.data()), public_key.size()));
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!key || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                          reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

std::optional<std::string> blake2b512(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(data.data(), data.size(), digest, &size, EVP_blake2b512(), nullptr) != 1) return std::nullopt;
  return std::string(reinterpret_cast<char*>(digest), size);
}

}  // namespace

Result<void> verify_signature(std::string_view data, std::string_view signature_b64, std::string_view pubkey_b64) {
  const Error bad_key{"The configured update key is not a valid public key."};
  const Error bad_signature{"The update's signature is malformed."};
  const Error mismatch{"The update package's signature does not verify; it was not installed."};

  // Public key: the first line that is not a comment.
  std::string key_blob;
  for (const auto& line : lines_of(file_text(pubkey_b64))) {
    if (line.empty() || line.starts_with(kUntrustedPrefix)) continue;
    auto decoded = base64_decode(line);
    if (!decoded) return bad_key;
    key_blob = *decoded;
    break;
  }
  if (key_blob.size() != 42 || key_blob.compare(0, 2, "Ed") != 0) return bad_key;
  const std::string key_id = key_blob.substr(2, 8);
  const std::string public_key = key_blob.substr(10, 32);

  auto lines = lines_of(file_text(signature_b64));
  if (lines.size() < 4 || !lines[0].starts_with(kUntrustedPrefix) || !lines[2].starts_with(kTrustedPrefix))
    return bad_signature;
  auto sig_blob = base64_decode(lines[1]);
  auto global = base64_decode(lines[3]);
  if (!sig_blob || sig_blob->size() != 74 || !global || global->size() != 64) return bad_signature;
  const std::string alg = sig_blob->substr(0, 2);
  const std::string signature = sig_blob->substr(10, 64);
  if (alg != "Ed" && alg != "ED") return bad_signature;
  if (sig_blob->substr(2, 8) != key_id)
    return Error{"The update package was signed with a different key; it was not installed."};

  std::string message;
  if (alg == "ED") {
    auto digest = blake2b512(data);
    if (!digest) return mismatch;
    message = std::move(*digest);
  } else {
    message = std::string(data);
  }
  if (!ed25519_verify(public_key, message, signature)) return mismatch;
  const std::string trusted = lines[2].substr(kTrustedPrefix.size());
  if (!ed25519_verify(public_key, signature + trusted, *global)) return mismatch;
  return ok();
}

}  // namespace corvu::updater
