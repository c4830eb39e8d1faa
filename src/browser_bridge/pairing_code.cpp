#include "browser_bridge/pairing_code.h"

#include <cstdint>
#include <cstring>
#include <system_error>

#include <openssl/rand.h>

#include "common/atomic_file.h"
#include "common/json.h"
#include "common/json_limits.h"

namespace corvu::browser_bridge {

std::optional<std::string> read_pairing_code(const std::filesystem::path& record) {
  auto text = read_file(record);
  if (!text.ok()) return std::nullopt;
  auto parsed = parse_json_limited(text.value());
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const Json& doc = parsed.value();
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

void save_pairing_code(const std::filesystem::path& record, const std::string& code) {
  if (read_pairing_code(record) == code) return;
  std::error_code ec;
  std::filesystem::create_directories(record.parent_path(), ec);
  Json doc = Json::object();
  doc["code"] = code;
  (void)write_file_atomic(record, doc.dump(), AtomicWriteOptions{.private_file = true});
}

}  // namespace corvu::browser_bridge
