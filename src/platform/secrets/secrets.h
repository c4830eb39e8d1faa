#pragma once
// The credential store: secrets kept by the desktop's secret service, one entry per (service,
// account). Backends: libsecret/ (the Secret Service over D-Bus) and the in-memory double below.
// There is deliberately no file fallback: when no secret service answers, operations fail.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/result.h"

namespace corvu::secrets {

// Error kinds (Error::kind); the message is the client's sentence.
enum ErrorKind : int {
  kNoStorage = 1,    // "Couldn't access platform secure storage: {}"
  kFailure = 2,      // "Platform secure storage failure: {}"
  kBadEncoding = 3,  // "Data is not UTF-8 encoded"
};

inline constexpr std::string_view kBadEncodingText = "Data is not UTF-8 encoded";
Error no_storage(std::string_view detail);
Error failure(std::string_view detail);

class SecretStore {
 public:
  virtual ~SecretStore() = default;
  // nullopt when no entry exists.
  virtual Result<std::optional<std::string>> get(std::string_view service, std::string_view account) = 0;
  // Creates or replaces the entry. `label` is what a keyring browser shows.
  virtual Result<void> set(std::string_view service, std::string_view account, std::string_view label,
                           std::string_view value) = 0;
  // False when there was no entry.
  virtual Result<bool> remove(std::string_view service, std::string_view account) = 0;
};

// The desktop's Secret Service (libsecret/, target corvu_platform_secrets_libsecret). Creating it
// touches nothing; every call connects.
std::unique_ptr<SecretStore> make_system_store();

// How the platform record opens the credential store, once per use.
using StoreFactory = std::unique_ptr<SecretStore> (*)();
// The "unimplemented" store: every call fails with no_storage("no secret service in this build").
std::unique_ptr<SecretStore> make_absent_store();

// In-memory double for tests. Thread-safe.
class MemoryStore final : public SecretStore {
 public:
  Result<std::optional<std::string>> get(std::string_view service, std::string_view account) override;
  Result<void> set(std::string_view service, std::string_view account, std::string_view label,
                   std::string_view value) override;
  Result<bool> remove(std::string_view service, std::string_view account) override;

  // Every later call fails with this error (nullopt: calls work again).
  void fail_with(std::optional<Error> error);
  // Stores raw bytes as another program might have (e.g. text that is not UTF-8).
  void put_raw(std::string service, std::string account, std::string bytes);
  std::optional<std::string> label_of(std::string_view service, std::string_view account) const;
  std::size_t size() const;

 private:
  struct Entry {
    std::string label;
    std::string value;
  };
  mutable std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, Entry> entries_;
  std::optional<Error> fail_;
};

// Whether the bytes are well-formed UTF-8 (no overlong forms, no surrogates).
bool is_utf8(std::string_view bytes);

}  // namespace corvu::secrets
