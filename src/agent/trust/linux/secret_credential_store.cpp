// The credential store on Linux: an item in the Secret Service's default collection (gnome-keyring,
// KWallet's bridge, KeePassXC), found by the attributes "service" and "account".
//
// libsecret answers a lookup in a locked collection exactly like a lookup that finds nothing: no value
// and no error. A locked keyring taken for a missing key could replace the identity, so the default
// collection's lock state is checked (and an unlock requested, which may show the desktop's prompt)
// before every read and write.

#include <libsecret/secret.h>

#include <memory>

#include "agent/trust/credential_store.h"

namespace halvo::trust {

namespace {

const SecretSchema kSchema = {
    "com.Halvo.Halvo.Credential",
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
    nullptr,
};

struct ObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
struct TableUnref {
  void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
struct ValueUnref {
  void operator()(SecretValue* value) const { secret_value_unref(value); }
};
using ServicePtr = std::unique_ptr<SecretService, ObjectUnref>;
using CollectionPtr = std::unique_ptr<SecretCollection, ObjectUnref>;
using TablePtr = std::unique_ptr<GHashTable, TableUnref>;
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;

// Takes ownership of `error` and turns it into a Keychain error with `context`.
core::Error keychain_error(std::string context, GError* error) {
  std::string detail = error != nullptr && error->message != nullptr ? error->message : "bilinmeyen hata";
  if (error != nullptr) g_error_free(error);
  return core::Error(core::ErrorKind::Other, std::move(detail)).wrap(core::ErrorKind::Keychain, std::move(context));
}

core::Result<ServicePtr> connect() {
  GError* error = nullptr;
  auto flags = static_cast<SecretServiceFlags>(SECRET_SERVICE_OPEN_SESSION | SECRET_SERVICE_LOAD_COLLECTIONS);
  ServicePtr service(secret_service_get_sync(flags, nullptr, &error));
  if (!service) return core::fail(keychain_error("anahtarlığa bağlanılamadı", error));
  return service;
}

core::Result<void> ensure_default_unlocked(SecretService* service) {
  GError* error = nullptr;
  CollectionPtr collection(
      secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error));
  if (error != nullptr) return core::fail(keychain_error("anahtarlık okunamadı", error));
  // Without a default collection nothing of ours can be stored yet; a write then fails on its own.
  if (!collection || !secret_collection_get_locked(collection.get())) return {};
  GList objects{collection.get(), nullptr, nullptr};
  gint unlocked = secret_service_unlock_sync(service, &objects, nullptr, nullptr, &error);
  if (error != nullptr) return core::fail(keychain_error("anahtarlığın kilidi açılamadı", error));
  if (unlocked < 1) return core::fail(core::ErrorKind::Keychain, "anahtarlık kilitli");
  return {};
}

TablePtr attributes(const CredentialKey& key) {
  return TablePtr(
      secret_attributes_build(&kSchema, "service", key.service.c_str(), "account", key.account.c_str(), nullptr));
}

class SecretCredentialStore final : public CredentialStore {
 public:
  core::Result<std::optional<std::string>> read(const CredentialKey& key) override {
    auto service = connect();
    if (!service) return core::fail(service.error());
    if (auto unlocked = ensure_default_unlocked(service->get()); !unlocked) return core::fail(unlocked.error());
    GError* error = nullptr;
    ValuePtr value(secret_service_lookup_sync(service->get(), &kSchema, attributes(key).get(), nullptr, &error));
    if (error != nullptr) return core::fail(keychain_error("anahtarlık okunamadı", error));
    if (!value) return std::optional<std::string>();
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    return std::optional<std::string>(std::string(bytes, length));
  }

  core::Result<void> write(const CredentialKey& key, std::string_view secret) override {
    auto service = connect();
    if (!service) return core::fail(service.error());
    if (auto unlocked = ensure_default_unlocked(service->get()); !unlocked) return core::fail(unlocked.error());
    ValuePtr value(secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
    std::string label = "Halvo " + key.account;
    GError* error = nullptr;
    gboolean stored = secret_service_store_sync(service->get(), &kSchema, attributes(key).get(),
                                                SECRET_COLLECTION_DEFAULT, label.c_str(), value.get(), nullptr, &error);
    if (!stored) return core::fail(keychain_error("anahtarlığa yazılamadı", error));
    return {};
  }
};

}  // namespace

std::unique_ptr<CredentialStore> system_credential_store() { return std::make_unique<SecretCredentialStore>(); }

}  // namespace halvo::trust
