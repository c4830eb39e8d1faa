// Secret Service backend over libsecret.
// Implements: get (binary-safe lookup, so text that is not UTF-8 is reported, not mangled), set
// (store into the default collection, replacing the entry with the same attributes), remove.
// A locked keyring is unlocked through the Secret Service's own prompt, which the call waits for
// (on the keychain worker, never the main thread); there is no choice of collection.

#include <libsecret/secret.h>

#include <memory>

#include "platform/glib_handles.h"
#include "platform/secrets/secrets.h"

namespace corvu::secrets {
namespace {

const SecretSchema* schema() {
  // The attribute names are part of the stored entries: keep them stable across versions.
  static const SecretSchema kSchema = {"com.corvuos.app.Credential",
                                       SECRET_SCHEMA_NONE,
                                       {
                                           {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                           {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                           {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       },
                                       0,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr};
  return &kSchema;
}

struct TableFree {
  void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
struct ValueFree {
  void operator()(SecretValue* v) const { secret_value_unref(v); }
};
using ErrorPtr = platform::GErrorPtr;
using TablePtr = std::unique_ptr<GHashTable, TableFree>;
using ValuePtr = std::unique_ptr<SecretValue, ValueFree>;

// The attribute table borrows the strings; they must outlive the call.
TablePtr attributes(const std::string& service, const std::string& account) {
  TablePtr t(g_hash_table_new(g_str_hash, g_str_equal));
  g_hash_table_insert(t.get(), const_cast<char*>("service"), const_cast<char*>(service.c_str()));
  g_hash_table_insert(t.get(), const_cast<char*>("account"), const_cast<char*>(account.c_str()));
  return t;
}

// Not reaching the service at all (no bus, no provider) is told apart from the service failing.
Error to_error(GError* raw) {
  ErrorPtr e(raw);
  std::string detail = e && e->message ? e->message : "unknown error";
  if (e && (e->domain == G_DBUS_ERROR || e->domain == G_IO_ERROR || e->domain == G_SPAWN_ERROR))
    return no_storage(detail);
  return failure(detail);
}

class LibsecretStore final : public SecretStore {
 public:
  Result<std::optional<std::string>> get(std::string_view service, std::string_view account) override {
    std::string s(service), a(account);
    auto attrs = attributes(s, a);
    GError* error = nullptr;
    ValuePtr value(secret_password_lookupv_binary_sync(schema(), attrs.get(), nullptr, &error));
    if (error != nullptr) return to_error(error);
    if (!value) return std::optional<std::string>();
    gsize size = 0;
    const gchar* bytes = secret_value_get(value.get(), &size);
    std::string text(bytes, size);
    if (!is_utf8(text)) return Error(std::string(kBadEncodingText), kBadEncoding);
    return std::optional<std::string>(std::move(text));
  }

  Result<void> set(std::string_view service, std::string_view account, std::string_view label,
                   std::string_view value) override {
    std::string s(service), a(account), l(label);
    auto attrs = attributes(s, a);
    ValuePtr secret(secret_value_new(value.data(), static_cast<gssize>(value.size()), "text/plain"));
    GError* error = nullptr;
    gboolean stored = secret_password_storev_binary_sync(schema(), attrs.get(), SECRET_COLLECTION_DEFAULT, l.c_str(),
                                                         secret.get(), nullptr, &error);
    if (error != nullptr) return to_error(error);
    if (!stored) return failure("the secret service did not store the secret");
    return ok();
  }

  Result<bool> remove(std::string_view service, std::string_view account) override {
    std::string s(service), a(account);
    auto attrs = attributes(s, a);
    GError* error = nullptr;
    gboolean removed = secret_password_clearv_sync(schema(), attrs.get(), nullptr, &error);
    if (error != nullptr) return to_error(error);
    return removed != FALSE;
  }
};

}  // namespace

std::unique_ptr<SecretStore> make_system_store() { return std::make_unique<LibsecretStore>(); }

}  // namespace corvu::secrets
