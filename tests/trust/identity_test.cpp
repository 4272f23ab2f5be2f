/*
 * Tests how Identity::open combines identity.json, the private key in a credential store and the
 * pairings in paired.json. The fixture supplies a fresh directory and an in-memory store, and
 * create_first performs a first start whose results a test can then remove, damage or reopen.
 * Depending on what is left, the next open returns the same identity, replaces it, or fails and
 * leaves the files alone. Where a test must show that nothing was written, it takes a snapshot and
 * clears the store's recorded calls before the open it examines.
 */
#include "agent/trust/identity.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <map>

#include "agent/trust/pair_store.h"
#include "core/crypto.h"
#include "core/files.h"
#include "core/json.h"
#include "core/log.h"
#include "fakes/memory_credential_store.h"
#include "support/temp_dir.h"

namespace halvo::trust {
namespace {

namespace fs = std::filesystem;
using fakes::MemoryCredentialStore;

// Tests use this to read, swap or remove the key text inside the fake store directly. It has to
// match the item Identity::open itself uses, which the first-start test confirms by finding
// exactly one entry under it.
const std::pair<std::string, std::string> kKeyItem{"halvo", "tls-private-key"};

// A failed read yields a marker instead of stopping the test, so a comparison with real content
// fails and prints the marker as the reason.
std::string slurp(const fs::path& path) { return core::read_file(path).value_or("<unreadable>"); }

// Replaces any earlier content. The temporary stream is closed at the end of the statement, so the
// bytes are in the file before the next open looks at it.
void put(const fs::path& path, std::string_view text) { std::ofstream(path, std::ios::binary) << text; }

// Every file of the directory with its bytes, inode and modification time, to prove nothing changed.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(dir)) {
    struct stat info {};
    ::stat(entry.path().c_str(), &info);
    // Bytes alone would miss a rewrite with identical content: the inode changes when a file is
    // replaced by a rename, and the modification time changes when it is written in place. The
    // joined string serves only for comparison.
    files[entry.path().filename().string()] = slurp(entry.path()) + "|" + std::to_string(info.st_ino) + "|" +
                                              std::to_string(info.st_mtim.tv_sec) + "." +
                                              std::to_string(info.st_mtim.tv_nsec);
  }
  return files;
}

// Goes through the real PairStore, so paired.json has the format that Identity::open reads. The
// assertions need a void function, and a failing one returns from this helper only.
void pair_two_phones(const fs::path& dir) {
  trust::PairStore store(dir / "paired.json");
  ASSERT_TRUE(store.remember("phone-a", "A", "token-a").has_value());
  ASSERT_TRUE(store.remember("phone-b", "B", "token-b").has_value());
}

class IdentityTest : public ::testing::Test {
 protected:
  // A first start: an identity on disk and its key in the store.
  Identity create_first(const std::optional<std::string>& name = "Mutfak") {
    // EXPECT is used because an ASSERT cannot return from a function with a result; on failure the
    // test goes on with an empty Identity.
    auto created = Identity::open(dir.path(), keychain, name);
    EXPECT_TRUE(created.has_value()) << created.error().full_text();
    // The first start wrote the key, so its calls are dropped here; a later writes() then counts
    // only what the test itself caused.
    keychain.calls.clear();
    return created.value_or(Identity{});
  }

  halvo::testing::TempDir dir;
  MemoryCredentialStore keychain;
};

TEST_F(IdentityTest, FirstStartCreatesFileAndCredential) {
  auto identity = Identity::open(dir.path(), keychain, "Çalışma Odası");
  ASSERT_TRUE(identity.has_value()) << identity.error().full_text();
  // UUID text has 32 hex digits and 4 hyphens, 36 characters in all. In the 8-4-4-4-12 grouping
  // the version digit follows 8 + 1 + 4 + 1 = 14 characters, hence index 14.
  EXPECT_EQ(identity->device_id.size(), 36u);
  EXPECT_EQ(identity->device_id[14], '4');
  EXPECT_EQ(identity->device_name, "Çalışma Odası");
  EXPECT_EQ(identity->fingerprint, core::sha256_hex(identity->cert_der));
  EXPECT_EQ(identity->fingerprint.size(), 64u);

  ASSERT_EQ(keychain.items.count(kKeyItem), 1u);
  EXPECT_EQ(keychain.items[kKeyItem], core::base64_encode(identity->key_der));
  // Pins the exact bytes: member order, two-space indentation, the name as plain UTF-8 without
  // escapes, and no final newline. The private key has no member here; it lives only in the
  // credential store.
  std::string expected = "{\n  \"device_id\": \"" + identity->device_id +
                         "\",\n  \"device_name\": \"Çalışma Odası\",\n  \"cert_der\": \"" +
                         core::base64_encode(identity->cert_der) + "\"\n}";
  EXPECT_EQ(slurp(dir.path() / "identity.json"), expected);
  // Written through a temporary sibling and a rename: nothing else is left behind.
  EXPECT_EQ(snapshot(dir.path()).size(), 1u);
}

TEST_F(IdentityTest, NewIdentityWithoutComputerNameIsCalledHalvo) {
  auto identity = Identity::open(dir.path(), keychain, std::nullopt);
  ASSERT_TRUE(identity.has_value());
  EXPECT_EQ(identity->device_name, "Halvo");
}

TEST_F(IdentityTest, SecondStartLoadsTheSameIdentityWithoutWriting) {
  Identity first = create_first("Mutfak");
  auto before = snapshot(dir.path());
  auto second = Identity::open(dir.path(), keychain, "Salon");
  ASSERT_TRUE(second.has_value()) << second.error().full_text();
  EXPECT_EQ(second->device_id, first.device_id);
  EXPECT_EQ(second->fingerprint, first.fingerprint);
  EXPECT_EQ(second->key_der, first.key_der);
  EXPECT_EQ(second->device_name, "Salon");  // the current name, while the file keeps the first one
  EXPECT_EQ(snapshot(dir.path()), before);
  // Holds only because create_first cleared the calls of the first start.
  EXPECT_EQ(keychain.writes(), 0u);

  // Without a current name the stored one is used. Getting "Mutfak" rather than "Salon" also shows
  // that the previous open did not save its name.
  auto unnamed = Identity::open(dir.path(), keychain, std::nullopt);
  ASSERT_TRUE(unnamed.has_value());
  EXPECT_EQ(unnamed->device_name, "Mutfak");
}

TEST_F(IdentityTest, MissingKeyWithPairedPhonesFailsAndChangesNothing) {
  // Runs once with the item removed and once with an empty value, and expects the same refusal for
  // both.
  for (const char* stored_value : {"<none>", ""}) {
    SCOPED_TRACE(stored_value);
    halvo::testing::TempDir local;
    MemoryCredentialStore store;
    ASSERT_TRUE(Identity::open(local.path(), store, "Mac").has_value());
    if (std::string_view(stored_value) == "<none>") {
      store.items.clear();
    } else {
      store.items[kKeyItem] = stored_value;  // an empty value counts as no item
    }
    // The phones are added after the identity exists and before the snapshot, so paired.json is
    // part of what must stay unchanged. They are what turns a missing key into an error; without
    // them the identity is replaced.
    pair_two_phones(local.path());
    auto before = snapshot(local.path());
    store.calls.clear();

    auto result = Identity::open(local.path(), store, "Mac");
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().is(core::ErrorKind::MissingPrivateKey));
    EXPECT_EQ(result.error().text(),
              "Halvo özel anahtarı bulunamadı. Mevcut eşleşmeleri korumak için kimlik değiştirilmedi.");
    EXPECT_EQ(snapshot(local.path()), before);
    EXPECT_EQ(store.writes(), 0u);
  }
}

TEST_F(IdentityTest, MissingKeyWithoutPairedPhonesReplacesTheIdentity) {
  // Static, so the directory outlives this test: the log set up here is not closed again when the
  // test ends.
  static halvo::testing::TempDir log_dir;
  log::init_log(log_dir.path());
  Identity first = create_first();
  keychain.items.clear();
  // Must be read before the next open, which moves this content aside and writes a new
  // identity.json.
  std::string old_file = slurp(dir.path() / "identity.json");
  // An occupied backup name must not stop the replacement; the older copy is overwritten by the
  // identity rejected now.
  put(dir.path() / "identity.unrecoverable.json", "an older rejected copy");

  auto replaced = Identity::open(dir.path(), keychain, "Mac");
  ASSERT_TRUE(replaced.has_value()) << replaced.error().full_text();
  EXPECT_NE(replaced->device_id, first.device_id);
  EXPECT_NE(replaced->fingerprint, first.fingerprint);
  EXPECT_EQ(slurp(dir.path() / "identity.unrecoverable.json"), old_file);
  EXPECT_EQ(keychain.items[kKeyItem], core::base64_encode(replaced->key_der));
  std::string log = slurp(log_dir.path() / "halvo.log");
  EXPECT_NE(log.find(" WARN halvo::identity: bozuk kimlik yenileniyor error=Halvo özel anahtarı bulunamadı."),
            std::string::npos)
      << log;
}

TEST_F(IdentityTest, MismatchedKeyIsReplacedEvenWithPairedPhones) {
  Identity first = create_first();
  // A well-formed key from another pair: it parses, but does not belong to the certificate in
  // identity.json. That contradiction leads to a new identity even though phones are paired,
  // unlike a key that is merely missing.
  auto foreign = create_certificate();
  ASSERT_TRUE(foreign.has_value());
  keychain.items[kKeyItem] = core::base64_encode(foreign->key_der);
  pair_two_phones(dir.path());

  auto replaced = Identity::open(dir.path(), keychain, "Mac");
  ASSERT_TRUE(replaced.has_value()) << replaced.error().full_text();
  EXPECT_NE(replaced->device_id, first.device_id);
  EXPECT_TRUE(fs::exists(dir.path() / "identity.unrecoverable.json"));
  // Opening once more proves that the new certificate and the new key were both saved and fit each
  // other; otherwise this open would fail or replace the identity again.
  auto again = Identity::open(dir.path(), keychain, "Mac");
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->fingerprint, replaced->fingerprint);
}

TEST_F(IdentityTest, LegacyKeyFileIsMovedIntoTheCredentialStore) {
  Identity first = create_first();
  // The old key file holds the same Base64 text as the store item, so the text can be moved over
  // unchanged.
  std::string key_text = keychain.items[kKeyItem];
  keychain.items.clear();
  put(dir.path() / "identity.key", key_text);

  auto loaded = Identity::open(dir.path(), keychain, "Mac");
  ASSERT_TRUE(loaded.has_value()) << loaded.error().full_text();
  EXPECT_EQ(loaded->device_id, first.device_id);
  EXPECT_EQ(keychain.items[kKeyItem], key_text);
  EXPECT_FALSE(fs::exists(dir.path() / "identity.key"));
}

TEST_F(IdentityTest, LegacyKeyFileStaysWhenTheCredentialCannotBeWritten) {
  create_first();
  std::string key_text = keychain.items[kKeyItem];
  keychain.items.clear();
  keychain.fail_writes = true;
  put(dir.path() / "identity.key", key_text);

  auto loaded = Identity::open(dir.path(), keychain, "Mac");
  ASSERT_FALSE(loaded.has_value());
  EXPECT_TRUE(loaded.error().is(core::ErrorKind::Keychain));
  // At this point the file is the only copy of the key. It may be deleted only after the store has
  // accepted the key, or a failed write would lose it.
  EXPECT_EQ(slurp(dir.path() / "identity.key"), key_text);
}

TEST_F(IdentityTest, DamagedFilesAndKeysNeverLeadToANewIdentity) {
  struct Case {
    const char* name;
    // Receives the directory and store of a healthy identity and spoils one thing in them, so the
    // error can be traced to that change.
    std::function<void(const fs::path&, MemoryCredentialStore&)> damage;
    core::ErrorKind kind;
  } cases[] = {
      {"invalid JSON", [](const fs::path& d, auto&) { put(d / "identity.json", "{\"device_id\":"); },
       core::ErrorKind::Parse},
      {"missing cert_der",
       [](const fs::path& d, auto&) { put(d / "identity.json", R"({"device_id":"x","device_name":"y"})"); },
       core::ErrorKind::Parse},
      {"cert_der not canonical Base64",
       [](const fs::path& d, auto&) {
         // "AB==" carries 12 bits for one byte, and its last four bits are 0001 instead of zero.
         // The canonical spelling of that byte is "AA==", so a strict decoder refuses this one.
         put(d / "identity.json", R"({"device_id":"x","device_name":"y","cert_der":"AB=="})");
       },
       core::ErrorKind::Parse},
      {"cert_der not a certificate",
       [](const fs::path& d, auto&) {
         auto json = core::parse_json(slurp(d / "identity.json")).value();
         // Valid Base64 for three zero bytes, so decoding succeeds and the failure comes from
         // parsing the certificate. The other members keep their real values.
         json["cert_der"] = "AAAA";
         put(d / "identity.json", core::dump_json(json));
       },
       core::ErrorKind::Parse},
      {"key not Base64", [](const fs::path&, auto& k) { k.items[kKeyItem] = "%%%"; }, core::ErrorKind::Parse},
      {"key not PKCS#8", [](const fs::path&, auto& k) { k.items[kKeyItem] = "AAECAw=="; }, core::ErrorKind::Parse},
      {"locked keychain", [](const fs::path&, auto& k) { k.locked = true; }, core::ErrorKind::Keychain},
      {"keychain read error", [](const fs::path&, auto& k) { k.fail_reads = true; }, core::ErrorKind::Keychain},
      {"unparsable paired.json while the key is missing",
       [](const fs::path& d, auto& k) {
         // With the key gone, the outcome depends on whether phones are paired. A file that cannot
         // be parsed leaves that unknown, so the open must fail instead of assuming there are
         // none.
         k.items.clear();
         put(d / "paired.json", "{");
       },
       core::ErrorKind::Parse},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    halvo::testing::TempDir local;
    MemoryCredentialStore store;
    ASSERT_TRUE(Identity::open(local.path(), store, "Mac").has_value());
    c.damage(local.path(), store);
    // Taken after the damage, so the comparison covers only what the failing open does: even
    // broken files must stay as they are.
    auto before = snapshot(local.path());
    store.calls.clear();
    auto result = Identity::open(local.path(), store, "Mac");
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().is(c.kind)) << result.error().full_text();
    EXPECT_FALSE(result.error().is(core::ErrorKind::InconsistentIdentity));
    EXPECT_EQ(snapshot(local.path()), before);
    EXPECT_EQ(store.writes(), 0u);
  }
}

TEST_F(IdentityTest, UnreadableMetadataIsAnErrorNotAFirstStart) {
  put(dir.path() / "file", "x");
  auto result = Identity::open(dir.path() / "file", keychain, "Mac");  // ENOTDIR below a regular file
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().os_code(), std::error_code(ENOTDIR, std::generic_category()));
  // The error from the metadata ends the open before the credential store is used at all, not even
  // for a read.
  EXPECT_TRUE(keychain.calls.empty());
}

TEST_F(IdentityTest, FailedCredentialWriteLeavesNoFile) {
  keychain.fail_writes = true;
  auto result = Identity::open(dir.path(), keychain, "Mac");
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().is(core::ErrorKind::Keychain));
  // A file without its key would look like an identity whose key was lost. Since none is left, the
  // next open is a plain first start and succeeds once writes work again.
  EXPECT_FALSE(fs::exists(dir.path() / "identity.json"));
  keychain.fail_writes = false;
  EXPECT_TRUE(Identity::open(dir.path(), keychain, "Mac").has_value());
}

}  // namespace
}  // namespace halvo::trust
