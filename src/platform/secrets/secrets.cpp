/*
 * Builds the store's two error values, checks text for UTF-8, and implements two stores: one that
 * refuses each call and one that keeps its entries in a map. The map store's methods take the same
 * mutex before touching its state. Its get, set and remove then return the planted error, if there
 * is one, before they look at the map, while put_raw, label_of and size ignore that error. Bytes
 * are checked when read, not when written, so a bad value can be stored and shows up only in get.
 */
#include "platform/secrets/secrets.h"

#include <cstdint>

namespace corvu::secrets {
namespace {

// The "unimplemented" store of a build without a secret service backend.
class NoStore final : public SecretStore {
 public:
  Result<std::optional<std::string>> get(std::string_view, std::string_view) override { return refuse(); }
  Result<void> set(std::string_view, std::string_view, std::string_view, std::string_view) override { return refuse(); }
  Result<bool> remove(std::string_view, std::string_view) override { return refuse(); }

 private:
  static Error refuse() { return no_storage("no secret service in this build"); }
};

}  // namespace

std::unique_ptr<SecretStore> make_absent_store() { return std::make_unique<NoStore>(); }

Error no_storage(std::string_view detail) {
  return Error("Couldn't access platform secure storage: " + std::string(detail), kNoStorage);
}
Error failure(std::string_view detail) {
  return Error("Platform secure storage failure: " + std::string(detail), kFailure);
}

bool is_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    // The high bits of the lead byte give the sequence length. 0 marks a byte that cannot start
    // one: a continuation byte (0x80 to 0xBF) or 0xF8 and above.
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    // Checked before the inner loop, so s[i + k] stays inside the text when a sequence is cut off
    // at the end.
    if (len == 0 || i + len > s.size()) return false;
    std::uint32_t cp = len == 1 ? c : len == 2 ? (c & 0x1Fu) : len == 3 ? (c & 0x0Fu) : (c & 0x07u);
    for (std::size_t k = 1; k < len; ++k) {
      auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc >> 6) != 0x2) return false;
      cp = (cp << 6) | (cc & 0x3Fu);
    }
    // Smallest code point allowed per length, indexed by len. C0 80 decodes to 0 in two bytes,
    // below 0x80, and is refused; ED A0 80 decodes to 0xD800, a surrogate.
    static constexpr std::uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

Result<std::optional<std::string>> MemoryStore::get(std::string_view service, std::string_view account) {
  std::lock_guard lock(mutex_);
  if (fail_) return *fail_;
  auto it = entries_.find({std::string(service), std::string(account)});
  // A missing entry is a success that holds an empty optional, not an error.
  if (it == entries_.end()) return std::optional<std::string>();
  if (!is_utf8(it->second.value)) return Error(std::string(kBadEncodingText), kBadEncoding);
  return std::optional<std::string>(it->second.value);
}

Result<void> MemoryStore::set(std::string_view service, std::string_view account, std::string_view label,
                              std::string_view value) {
  std::lock_guard lock(mutex_);
  if (fail_) return *fail_;
  entries_[{std::string(service), std::string(account)}] = Entry{std::string(label), std::string(value)};
  return ok();
}

Result<bool> MemoryStore::remove(std::string_view service, std::string_view account) {
  std::lock_guard lock(mutex_);
  if (fail_) return *fail_;
  return entries_.erase({std::string(service), std::string(account)}) > 0;
}

void MemoryStore::fail_with(std::optional<Error> error) {
  std::lock_guard lock(mutex_);
  fail_ = std::move(error);
}

void MemoryStore::put_raw(std::string service, std::string account, std::string bytes) {
  std::lock_guard lock(mutex_);
  entries_[{std::move(service), std::move(account)}] = Entry{"", std::move(bytes)};
}

std::optional<std::string> MemoryStore::label_of(std::string_view service, std::string_view account) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find({std::string(service), std::string(account)});
  if (it == entries_.end()) return std::nullopt;
  return it->second.label;
}

std::size_t MemoryStore::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

}  // namespace corvu::secrets
