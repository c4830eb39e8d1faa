#include "browser_bridge/pairing_code.h"

#include <cstdint>
#include <cstring>
#include <system_error>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "common/atomic_file.h"
#include "common/json.h"
#include "common/json_limits.h"

namespace corvu::browser_bridge {

namespace {

std::optional<Json> read_record(const std::filesystem::path& record) {
  auto text = read_file(record);
  if (!text.ok()) return std::nullopt;
  auto parsed = parse_json_limited(text.value());
  if (!parsed || !parsed->is_object()) return std::nullopt;
  return std::move(parsed).value();
}

std::string hex(const unsigned char* bytes, std::size_t n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (std::size_t i = 0; i < n; ++i) {
    out.push_back(kDigits[bytes[i] >> 4]);
    out.push_back(kDigits[bytes[i] & 0xf]);
  }
  return out;
}

bool is_digest(std::string_view s) {
  if (s.size() != 64) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

void write_record(const std::filesystem::path& record, const Json& doc) {
  std::error_code ec;
  std::filesystem::create_directories(record.parent_path(), ec);
  (void)write_file_atomic(record, doc.dump(), AtomicWriteOptions{.private_file = true});
}

}  // namespace

std::optional<std::string> read_pairing_code(const std::filesystem::path& record) {
  auto parsed = read_record(record);
  if (!parsed) return std::nullopt;
  const Json& doc = *parsed;
  auto it = doc.find("code");
  if (it == doc.end() || !it->is_string()) return std::nullopt;
  const auto& code = it->get_ref<const std::string&>();
  if (code.size() != 6) return std::nullopt;
  for (char c : code)
    if (c < '0' || c > '9') return std::nullopt;
  return code;
}

std::string make_pairing_code() {
  // 4'294'000'000 is the largest multiple of 10^6 below 2^32: draws above it would favour low codes.
  constexpr std::uint32_t kLimit = 4'294'000'000u;
  std::uint32_t value = 0;
  for (;;) {
    unsigned char bytes[4];
    if (RAND_bytes(bytes, sizeof bytes) != 1) continue;  // the pool re-seeds; a failed draw is retried
    std::memcpy(&value, bytes, sizeof value);
    if (value < kLimit) break;
  }
  char out[8];
  std::snprintf(out, sizeof out, "%06u", static_cast<unsigned>(value % 1'000'000u));
  return out;
}

std::string load_or_make_pairing_code(const std::filesystem::path& record) {
  if (auto stored = read_pairing_code(record)) return *stored;
  return make_pairing_code();
}

std::optional<std::string> read_link_digest(const std::filesystem::path& record) {
  auto parsed = read_record(record);
  if (!parsed) return std::nullopt;
  auto it = parsed->find("link");
  if (it == parsed->end() || !it->is_string() || !is_digest(it->get_ref<const std::string&>())) return std::nullopt;
  return it->get<std::string>();
}

void save_pairing_code(const std::filesystem::path& record, const std::string& code) {
  if (read_pairing_code(record) == code && !read_link_digest(record)) return;
  Json doc = Json::object();
  doc["code"] = code;
  write_record(record, doc);
}

std::string make_link_key() {
  unsigned char bytes[32];
  while (RAND_bytes(bytes, sizeof bytes) != 1) {
  }
  return hex(bytes, sizeof bytes);
}

std::string link_digest(std::string_view key) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(key.data(), key.size(), md, &n, EVP_sha256(), nullptr);
  return hex(md, n);
}

bool link_key_matches(std::string_view key, std::string_view digest) {
  if (!is_digest(digest)) return false;
  std::string mine = link_digest(key);
  return CRYPTO_memcmp(mine.data(), digest.data(), mine.size()) == 0;
}

void save_pairing_link(const std::filesystem::path& record, const std::string& next_code, const std::string& digest) {
  Json doc = Json::object();
  doc["code"] = next_code;
  doc["link"] = digest;
  write_record(record, doc);
}

}  // namespace corvu::browser_bridge
