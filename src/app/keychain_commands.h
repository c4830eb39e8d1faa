#pragma once
// keychain_get / keychain_set / keychain_delete: the page's secrets in the desktop's secret
// service, one entry per key under the application identifier. No plaintext fallback.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "common/command.h"
#include "common/result.h"
#include "platform/secrets/secrets.h"

namespace corvu::app {

// Limits checked before the store is touched (the key in UTF-8 bytes; the value once encoded as
// UTF-16, which keeps entries interchangeable with stores that keep UTF-16 blobs).
inline constexpr std::size_t kMaxKeyBytes = 513;
inline constexpr std::size_t kMaxValueUtf16Bytes = 2560;

// One store entry: the service and the caller's key, exactly as given.
struct KeychainEntry {
  std::string service;
  std::string account;
  std::string label() const { return account + "." + service; }
};
// "Keychain item: Attribute 'user' is longer than platform limit of 513 chars" for a longer key.
Result<KeychainEntry> make_keychain_entry(std::string_view service, std::string_view key);

// The number of UTF-16 code units of well-formed UTF-8 text.
std::size_t utf16_units(std::string_view utf8);

Result<std::optional<std::string>> keychain_get(secrets::SecretStore& store, std::string_view service,
                                                std::string_view key);
Result<void> keychain_set(secrets::SecretStore& store, std::string_view service, std::string_view key,
                          std::string_view value);
Result<void> keychain_delete(secrets::SecretStore& store, std::string_view service, std::string_view key);

// `store`: the platform record's credential store (null: the store that has none). `service`
// empty: the application identifier of the build.
void bind_keychain_commands(cmd::CommandBinder& binder, std::shared_ptr<secrets::SecretStore> store = nullptr,
                            std::string service = {});

}  // namespace corvu::app
