// The credential store against a real Secret Service: a gnome-keyring-daemon in a private D-Bus
// session started by scripts/services/keyring (see tests/trust/CMakeLists.txt). The keyring tests skip
// themselves when run outside that script so that they never touch a user's own keyring.

#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <cstdlib>
#include <fstream>

#include "agent/trust/credential_store.h"
#include "agent/trust/identity.h"
#include "agent/trust/pair_store.h"
#include "core/files.h"
#include "support/temp_dir.h"

namespace halvo::trust {
namespace {

namespace fs = std::filesystem;

// Matches the agent's items by their attributes alone, whatever schema name they were stored under.
const SecretSchema kAnySchema = {
    "com.Halvo.Halvo.Test",
    SECRET_SCHEMA_DONT_MATCH_NAME,
    {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"account", SECRET_SCHEMA_ATTRIBUTE_STRING}},
    0,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

bool inside_test_keyring() { return std::getenv("HALVO_TEST_KEYRING_PID") != nullptr; }

void clear_item(const CredentialKey& key) {
  GError* error = nullptr;
  secret_password_clear_sync(&kAnySchema, nullptr, &error, "service", key.service.c_str(), "account",
                             key.account.c_str(), nullptr);
  ASSERT_EQ(error, nullptr) << error->message;
}

void lock_default_collection() {
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &error);
  ASSERT_NE(service, nullptr) << error->message;
  SecretCollection* collection =
      secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
  ASSERT_NE(collection, nullptr);
  GList objects{collection, nullptr, nullptr};
  gint locked = secret_service_lock_sync(service, &objects, nullptr, nullptr, &error);
  g_object_unref(collection);
  g_object_unref(service);
  ASSERT_EQ(locked, 1);
}

std::string slurp(const fs::path& path) { return core::read_file(path).value_or("<unreadable>"); }

class SecretCredentialStore : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!inside_test_keyring()) GTEST_SKIP() << "needs scripts/services/keyring";
  }
  std::unique_ptr<CredentialStore> store = system_credential_store();
  CredentialKey key{"halvo-test", "item"};
};

TEST_F(SecretCredentialStore, TellsAMissingItemFromAStoredOne) {
  clear_item(key);
  auto missing = store->read(key);
  ASSERT_TRUE(missing.has_value()) << missing.error().full_text();
  EXPECT_EQ(*missing, std::nullopt);

  for (std::string value : {"first value", "replaced value", ""}) {
    SCOPED_TRACE(value);
    ASSERT_TRUE(store->write(key, value).has_value());
    auto read = store->read(key);
    ASSERT_TRUE(read.has_value()) << read.error().full_text();
    EXPECT_EQ(*read, std::optional<std::string>(value));
  }
  auto other = store->read(CredentialKey{"halvo-test", "other-item"});
  ASSERT_TRUE(other.has_value());
  EXPECT_EQ(*other, std::nullopt);
}

TEST_F(SecretCredentialStore, IdentityKeepsItsKeyInTheKeyring) {
  halvo::testing::TempDir dir;
  auto first = Identity::open(dir.path(), *store, "Mac");
  ASSERT_TRUE(first.has_value()) << first.error().full_text();
  auto stored = store->read(private_key_credential());
  ASSERT_TRUE(stored.has_value() && stored->has_value());
  EXPECT_EQ(**stored, core::base64_encode(first->key_der));

  auto second = Identity::open(dir.path(), *store, "Mac");
  ASSERT_TRUE(second.has_value()) << second.error().full_text();
  EXPECT_EQ(second->device_id, first->device_id);
  EXPECT_EQ(second->fingerprint, first->fingerprint);

  // Without the key, and with a paired phone, the identity is kept and the start fails.
  trust::PairStore pairs(dir.path() / "paired.json");
  ASSERT_TRUE(pairs.remember("phone-a", "A", "token-a").has_value());
  clear_item(private_key_credential());
  std::string before = slurp(dir.path() / "identity.json");
  auto missing = Identity::open(dir.path(), *store, "Mac");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().is(core::ErrorKind::MissingPrivateKey));
  EXPECT_EQ(slurp(dir.path() / "identity.json"), before);
  EXPECT_FALSE(fs::exists(dir.path() / "identity.unrecoverable.json"));
}

class SecretCredentialStoreLocked : public SecretCredentialStore {};

TEST_F(SecretCredentialStoreLocked, LockedKeyringIsAnErrorNeverAMissingKey) {
  halvo::testing::TempDir dir;
  ASSERT_TRUE(Identity::open(dir.path(), *store, "Mac").has_value());
  std::string before = slurp(dir.path() / "identity.json");
  ASSERT_NO_FATAL_FAILURE(lock_default_collection());

  // No prompter can answer the unlock request here, so the keyring stays locked.
  auto read = store->read(private_key_credential());
  ASSERT_FALSE(read.has_value());
  EXPECT_TRUE(read.error().is(core::ErrorKind::Keychain)) << read.error().full_text();
  auto written = store->write(key, "value");
  ASSERT_FALSE(written.has_value());
  EXPECT_TRUE(written.error().is(core::ErrorKind::Keychain));

  // No paired phone: a missing key would replace the identity; a locked keyring must not.
  auto opened = Identity::open(dir.path(), *store, "Mac");
  ASSERT_FALSE(opened.has_value());
  EXPECT_TRUE(opened.error().is(core::ErrorKind::Keychain));
  EXPECT_EQ(slurp(dir.path() / "identity.json"), before);
  EXPECT_FALSE(fs::exists(dir.path() / "identity.unrecoverable.json"));
}

// Runs in a process of its own: GLib keeps the first session bus it finds for the process's life.
TEST(SecretCredentialStoreWithoutBus, EveryOperationIsAKeychainError) {
  if (inside_test_keyring()) GTEST_SKIP() << "runs outside the keyring session";
  halvo::testing::TempDir runtime;
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  ::unsetenv("DISPLAY");
  ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);  // no "bus" socket to fall back on
  auto store = system_credential_store();
  auto read = store->read(private_key_credential());
  ASSERT_FALSE(read.has_value());
  EXPECT_TRUE(read.error().is(core::ErrorKind::Keychain)) << read.error().full_text();
  auto written = store->write(private_key_credential(), "value");
  ASSERT_FALSE(written.has_value());
  EXPECT_TRUE(written.error().is(core::ErrorKind::Keychain));
}

}  // namespace
}  // namespace halvo::trust
