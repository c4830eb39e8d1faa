/*
 * Reads, writes and deletes secrets in the platform's store, one entry per key. Each operation
 * first builds a KeychainEntry, which rejects an over-long key, then makes a single store call and
 * puts its own lead-in before any store error. The bound handlers share one store and one service
 * name, and turn the results into JSON replies.
 */
#include "app/keychain_commands.h"

#include <cstdint>
#include <mutex>

#include <fmt/format.h>

#include "common/utf8.h"
#include "config/app_config.h"

namespace corvu::app {
namespace {

constexpr std::string_view kEntryLeadIn = "Keychain item: ";  // fifteen characters
constexpr std::string_view kGetLeadIn = "keychain get: ";
constexpr std::string_view kSetLeadIn = "keychain set: ";
constexpr std::string_view kDeleteLeadIn = "keychain delete: ";

std::string too_long(std::string_view attribute, std::size_t limit) {
  return fmt::format("Attribute '{}' is longer than platform limit of {} chars", attribute, limit);
}

// Keeps the error's kind, so callers can still tell failures apart after the text has changed.
Error with_lead_in(std::string_view lead_in, const Error& e) { return Error(std::string(lead_in) + e.message, e.kind); }

}  // namespace

Result<KeychainEntry> make_keychain_entry(std::string_view service, std::string_view key) {
  // The limit is inclusive: a key of 513 bytes passes and one of 514 fails. An empty key passes
  // this check.
  if (key.size() > kMaxKeyBytes) return Error(std::string(kEntryLeadIn) + too_long("user", kMaxKeyBytes));
  return KeychainEntry{std::string(service), std::string(key)};
}

std::size_t utf16_units(std::string_view s) { return utf8::utf16_length(s); }

Result<std::optional<std::string>> keychain_get(secrets::SecretStore& store, std::string_view service,
                                                std::string_view key) {
  // A rejected key returns from here with the "Keychain item: " lead-in alone; the "keychain get:
  // " one is added only to the store's own errors.
  CORVU_TRY(auto entry, make_keychain_entry(service, key));
  auto value = store.get(entry.service, entry.account);
  if (!value.ok()) return with_lead_in(kGetLeadIn, value.error());
  return std::move(value).value();
}

Result<void> keychain_set(secrets::SecretStore& store, std::string_view service, std::string_view key,
                          std::string_view value) {
  CORVU_TRY(auto entry, make_keychain_entry(service, key));
  // Each UTF-16 unit takes two bytes, so 2560 bytes hold 1280 units: 1280 ASCII letters pass,
  // while 1281 make 2562 bytes and fail. A character outside the basic plane takes two units, so
  // 640 of those fit.
  if (utf16_units(value) * 2 > kMaxValueUtf16Bytes)
    return Error(std::string(kSetLeadIn) + too_long("password encoded as UTF-16", kMaxValueUtf16Bytes));
  auto done = store.set(entry.service, entry.account, entry.label(), value);
  if (!done.ok()) return with_lead_in(kSetLeadIn, done.error());
  return ok();
}

Result<void> keychain_delete(secrets::SecretStore& store, std::string_view service, std::string_view key) {
  CORVU_TRY(auto entry, make_keychain_entry(service, key));
  // Whether removing an absent key is an error is left to the store.
  auto removed = store.remove(entry.service, entry.account);
  if (!removed.ok()) return with_lead_in(kDeleteLeadIn, removed.error());
  return ok();
}

void bind_keychain_commands(cmd::CommandBinder& binder, std::shared_ptr<secrets::SecretStore> store,
                            std::string service) {
  // Held through a shared_ptr by all three handlers, so copies of a handler use the same store,
  // which lives as long as the last copy.
  struct Shared {
    std::shared_ptr<secrets::SecretStore> store;
    std::string service;
    secrets::SecretStore& get() const { return *store; }
  };
  auto shared = std::make_shared<Shared>();
  // Replaces a null store, so that get() can dereference without a check.
  shared->store = store ? std::move(store) : std::shared_ptr<secrets::SecretStore>(secrets::make_absent_store());
  if (service.empty())
    shared->service = config::app_config().identity.identifier;
  else
    shared->service = std::move(service);

  binder.bind("keychain_get", [shared](const cmd::Call& call) -> cmd::CommandResult {
    auto value = keychain_get(shared->get(), shared->service, call.args.text("key"));
    if (!value.ok()) return std::move(value).error();
    // An absent secret is a success that answers null. A stored empty text is still a value and
    // answers "", so the page can tell the two apart.
    if (!value.value()) return OrderedJson(nullptr);
    return OrderedJson(*value.value());
  });
  binder.bind("keychain_set", [shared](const cmd::Call& call) -> cmd::CommandResult {
    auto done = keychain_set(shared->get(), shared->service, call.args.text("key"), call.args.text("value"));
    if (!done.ok()) return std::move(done).error();
    return OrderedJson(nullptr);
  });
  binder.bind("keychain_delete", [shared](const cmd::Call& call) -> cmd::CommandResult {
    auto done = keychain_delete(shared->get(), shared->service, call.args.text("key"));
    if (!done.ok()) return std::move(done).error();
    return OrderedJson(nullptr);
  });
}

}  // namespace corvu::app
