/*
 * Tests the list of paired phones: reading and writing paired.json, pairing, token checks, names,
 * removal, and the generated codes and tokens. A store built with a file path saves on a
 * successful remember and on a changed name, while a default-built one keeps its list in memory,
 * which is enough for tests of the list itself. PairStore::load takes the directory, the
 * constructor the full file path. Content that remember would not produce, such as malformed or
 * repeated entries, is written by hand and then loaded.
 */
#include "agent/trust/pair_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <set>

#include "core/crypto.h"
#include "core/files.h"
#include "support/temp_dir.h"

namespace halvo::trust {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;
using std::chrono::system_clock;

// Gives remember a fixed clock, so that paired_at can be compared exactly; negative values lie
// before 1970.
system_clock::time_point at(long long unix_seconds) { return system_clock::time_point(seconds(unix_seconds)); }

// A failed read is reported but does not end the test, because a function with a result cannot use
// ASSERT; the caller then compares against an empty string.
std::string slurp(const fs::path& path) {
  auto text = core::read_file(path);
  EXPECT_TRUE(text.has_value());
  return text.value_or("");
}

void put(const fs::path& path, std::string_view text) { std::ofstream(path, std::ios::binary) << text; }

TEST(PairStore, MissingFileGivesEmptyStoreWithPathAndWritesNothing) {
  halvo::testing::TempDir dir;
  auto store = PairStore::load(dir.path());
  ASSERT_TRUE(store.has_value()) << store.error().full_text();
  EXPECT_TRUE(store->clients().empty());
  EXPECT_EQ(store->path(), dir.path() / "paired.json");
  // Loading alone must not create the file; it appears with the first save.
  EXPECT_FALSE(fs::exists(dir.path() / "paired.json"));
}

TEST(PairStore, MetadataFailureOtherThanMissingIsAnError) {
  halvo::testing::TempDir dir;
  put(dir.path() / "not-a-dir", "x");
  auto store = PairStore::load(dir.path() / "not-a-dir");  // paired.json below a regular file: ENOTDIR
  // Only a missing file may count as having no pairings. Any other failure returned as an empty
  // store would make paired phones look unknown.
  ASSERT_FALSE(store.has_value());
  EXPECT_EQ(store.error().os_code(), std::error_code(ENOTDIR, std::generic_category()));
}

TEST(PairStore, UnreadableDirectoryIsAnErrorNotAnEmptyStore) {
  // A path through a regular file: an error that no privilege bypasses, root's included.
  halvo::testing::TempDir dir;
  put(dir.path() / "plain", "");
  auto store = PairStore::load(dir.path() / "plain");
  ASSERT_FALSE(store.has_value());
  EXPECT_FALSE(store.error().is(core::ErrorKind::NotFound));
}

TEST(PairStore, SaveWritesTheFileFormatAndLoadReadsItBack) {
  halvo::testing::TempDir dir;
  // The directory "sub" does not exist yet, so the save has to create it before writing the file.
  PairStore store(dir.path() / "sub" / "paired.json");
  ASSERT_TRUE(store.remember("phone-a", "Ayşe", "token-a", at(1700000000)).has_value());
  ASSERT_TRUE(store.remember("phone-b", "", "token-b", at(1700000100)).has_value());
  // Pins the exact layout, including the order of entries and the missing final newline. Tokens
  // appear only as SHA-256 hex digests, and the empty name of the second phone is stored as it is.
  std::string expected =
      std::string("{\n  \"clients\": [\n    {\n      \"client_id\": \"phone-a\",\n") +
      "      \"name\": \"Ayşe\",\n      \"token_hash\": \"" + core::sha256_hex(core::as_bytes("token-a")) +
      "\",\n      \"paired_at\": 1700000000\n    },\n    {\n      \"client_id\": \"phone-b\",\n" +
      "      \"name\": \"\",\n      \"token_hash\": \"" + core::sha256_hex(core::as_bytes("token-b")) +
      "\",\n      \"paired_at\": 1700000100\n    }\n  ]\n}";
  EXPECT_EQ(slurp(dir.path() / "sub" / "paired.json"), expected);
  auto loaded = PairStore::load(dir.path() / "sub");
  ASSERT_TRUE(loaded.has_value()) << loaded.error().full_text();
  EXPECT_EQ(loaded->clients(), store.clients());
}

TEST(PairStore, SaveReplacesTheFileAtomically) {
  halvo::testing::TempDir dir;
  PairStore store(dir.path() / "paired.json");
  ASSERT_TRUE(store.remember("phone-a", "A", "token-a").has_value());
  struct stat before {};
  ASSERT_EQ(::stat((dir.path() / "paired.json").c_str(), &before), 0);
  ASSERT_TRUE(store.remember("phone-b", "B", "token-b").has_value());
  struct stat after {};
  ASSERT_EQ(::stat((dir.path() / "paired.json").c_str(), &after), 0);
  // A rename puts a new file in place; writing in place would keep the inode.
  EXPECT_NE(before.st_ino, after.st_ino);
  // One entry means that the temporary file used for the replacement is gone too.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(PairStore, StoreWithoutPathSavesNothing) {
  PairStore store;
  EXPECT_TRUE(store.remember("phone-a", "A", "token-a").has_value());
  // Having no path is not an error: save reports success, and the pairing made above exists in
  // memory only.
  EXPECT_TRUE(store.save().has_value());
  EXPECT_FALSE(store.path().has_value());
}

TEST(PairStore, FailedRememberKeepsTheEarlierPairing) {
  halvo::testing::TempDir dir;
  PairStore store(dir.path() / "paired.json");
  ASSERT_TRUE(store.remember("phone-a", "A", "old-token").has_value());
  // A directory where the temporary file would go makes the next save fail.
  fs::remove(dir.path() / "paired.json");
  // The name paired.json now belongs to a directory, and a regular file cannot be renamed over a
  // directory, so the save cannot complete.
  fs::create_directory(dir.path() / "paired.json");

  EXPECT_FALSE(store.remember("phone-a", "A2", "new-token").has_value());
  // The failed call must leave the list as it was: the old token still works, the new one does
  // not, and the name is still "A". Otherwise memory and disk would disagree about which token the
  // phone holds.
  EXPECT_TRUE(store.verify("phone-a", "old-token"));
  EXPECT_FALSE(store.verify("phone-a", "new-token"));
  EXPECT_EQ(store.name_of("phone-a"), "A");
}

TEST(PairStore, RejectsMalformedFiles) {
  struct Case {
    const char* name;
    // Each text breaks one rule of the format. A single bad entry rejects the whole file; it is
    // not skipped.
    const char* text;
  } cases[] = {
      {"not json", "{"},
      {"no clients", R"({"devices":[]})"},
      {"clients not an array", R"({"clients":{}})"},
      {"root not an object", R"([])"},
      {"entry without paired_at", R"({"clients":[{"client_id":"a","name":"","token_hash":"h"}]})"},
      {"entry without name", R"({"clients":[{"client_id":"a","token_hash":"h","paired_at":1}]})"},
      {"negative paired_at", R"({"clients":[{"client_id":"a","name":"","token_hash":"h","paired_at":-1}]})"},
      {"fractional paired_at", R"({"clients":[{"client_id":"a","name":"","token_hash":"h","paired_at":1.5}]})"},
      {"client_id not a string", R"({"clients":[{"client_id":1,"name":"","token_hash":"h","paired_at":1}]})"},
      {"entry not an object", R"({"clients":["a"]})"},
      {"duplicate member", R"({"clients":[],"clients":[]})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    halvo::testing::TempDir dir;
    put(dir.path() / "paired.json", c.text);
    auto store = PairStore::load(dir.path());
    ASSERT_FALSE(store.has_value());
  }
}

TEST(PairStore, IgnoresUnknownMembers) {
  halvo::testing::TempDir dir;
  put(dir.path() / "paired.json",
      R"({"v":2,"clients":[{"client_id":"a","name":"N","token_hash":"h","paired_at":5,"x":true}]})");
  auto store = PairStore::load(dir.path());
  ASSERT_TRUE(store.has_value()) << store.error().full_text();
  // The extra members "v" and "x" are dropped. The hash "h" is accepted although it is no SHA-256
  // digest: loading checks that it is a string, and verify deals with its form.
  EXPECT_EQ(store->clients(), (std::vector<PairedClient>{{"a", "N", "h", 5}}));
}

TEST(PairStore, RepairingMovesThePhoneToTheEndWithNewHashAndTime) {
  PairStore store;
  ASSERT_TRUE(store.remember("phone-a", "A", "old", at(100)).has_value());
  ASSERT_TRUE(store.remember("phone-b", "B", "token-b", at(200)).has_value());
  // The list goes from phone-a at 100, phone-b at 200 to phone-b at 200, phone-a at 300. The old
  // entry is removed and not kept beside the new one, so the old token stops working.
  ASSERT_TRUE(store.remember("phone-a", "A2", "new", at(300)).has_value());
  ASSERT_EQ(store.clients().size(), 2u);
  EXPECT_EQ(store.clients()[0].client_id, "phone-b");
  EXPECT_EQ(store.clients()[1], (PairedClient{"phone-a", "A2", core::sha256_hex(core::as_bytes("new")), 300}));
  EXPECT_FALSE(store.verify("phone-a", "old"));
  EXPECT_TRUE(store.verify("phone-a", "new"));
}

TEST(PairStore, ClockBefore1970IsStoredAsZero) {
  PairStore store;
  // Five seconds before 1970 would be -5, a value that load rejects in a file, so the time is
  // raised to 0.
  ASSERT_TRUE(store.remember("phone-a", "A", "t", at(-5)).has_value());
  EXPECT_EQ(store.clients()[0].paired_at, 0u);
}

TEST(PairStore, Verify) {
  PairStore store;
  ASSERT_TRUE(store.remember("phone-a", "A", "secret-token-a").has_value());
  ASSERT_TRUE(store.remember("phone-b", "B", "secret-token-b").has_value());
  struct Case {
    const char* client_id;
    const char* token;
    bool expected;
  } cases[] = {
      {"phone-a", "secret-token-a", true},
      {"phone-b", "secret-token-b", true},
      {"phone-b", "secret-token-a", false},  // another phone's token
      {"phone-a", "secret-token-b", false},
      {"phone-a", "secret-token-x", false},  // one character differs
      {"phone-a", "", false},
      {"PHONE-A", "secret-token-a", false},  // ids compare byte-wise
      {"phone-c", "secret-token-a", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.client_id) + " / " + c.token);
    EXPECT_EQ(store.verify(c.client_id, c.token), c.expected);
  }
  // A store without entries accepts no token, even one that is valid elsewhere.
  EXPECT_FALSE(PairStore().verify("phone-a", "secret-token-a"));
}

TEST(PairStore, VerifyChecksEveryEntryOfTheIdAndSkipsMalformedHashes) {
  halvo::testing::TempDir dir;
  // The file lists id "a" twice, first with a hash too short to match and then with the right one.
  // Stopping at the first entry with that id would reject a valid token.
  std::string hash = core::sha256_hex(core::as_bytes("tok"));
  put(dir.path() / "paired.json", R"({"clients":[{"client_id":"a","name":"","token_hash":"short","paired_at":1},)"
                                  R"({"client_id":"a","name":"","token_hash":")" +
                                      hash + R"(","paired_at":2}]})");
  auto store = PairStore::load(dir.path());
  ASSERT_TRUE(store.has_value());
  EXPECT_TRUE(store->verify("a", "tok"));
}

TEST(PairStore, UpdateName) {
  struct Case {
    const char* name;
    const char* new_name;
    const char* stored;
    // Whether update_name is expected to save. " Eski " trims to the stored "Eski", so nothing
    // changes and nothing is written.
    bool writes;
  } cases[] = {
      {"trimmed and stored", "  Yeni Ad \t", "Yeni Ad", true},
      {"only spaces keep the old name", "   ", "Eski", false},
      {"no-break spaces count as blank", "\u00a0\u3000", "Eski", false},
      {"same name writes nothing", " Eski ", "Eski", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    halvo::testing::TempDir dir;
    PairStore store(dir.path() / "paired.json");
    ASSERT_TRUE(store.remember("phone-a", "Eski", "t").has_value());
    // remember has just written the file. Removing it makes its existence afterwards show whether
    // update_name saved.
    fs::remove(dir.path() / "paired.json");
    ASSERT_TRUE(store.update_name("phone-a", c.new_name).has_value());
    EXPECT_EQ(store.clients()[0].name, c.stored);
    EXPECT_EQ(fs::exists(dir.path() / "paired.json"), c.writes);
  }
}

TEST(PairStore, UpdateNameOfUnknownPhoneChangesNothing) {
  halvo::testing::TempDir dir;
  PairStore store(dir.path() / "paired.json");
  // An unknown id counts as success, not as an error, and adds no entry.
  ASSERT_TRUE(store.update_name("nobody", "Ad").has_value());
  EXPECT_FALSE(fs::exists(dir.path() / "paired.json"));
}

TEST(PairStore, NamesAndEntries) {
  PairStore store;
  // Unlike update_name, remember keeps the surrounding spaces.
  ASSERT_TRUE(store.remember("phone-a", "  Ayşe'nin telefonu ", "t").has_value());
  ASSERT_TRUE(store.remember("phone-b", " \t", "t").has_value());
  EXPECT_EQ(store.name_of("phone-a"), "  Ayşe'nin telefonu ");  // stored names are returned untrimmed
  // A blank stored name is replaced by "Telefon" only when it is read, in name_of and entries
  // alike; an unknown id gives no name at all.
  EXPECT_EQ(store.name_of("phone-b"), "Telefon");
  EXPECT_EQ(store.name_of("phone-c"), std::nullopt);
  EXPECT_EQ(store.entries(), (std::vector<PairedEntry>{{"phone-a", "  Ayşe'nin telefonu "}, {"phone-b", "Telefon"}}));
}

TEST(PairStore, ForgetRemovesEveryEntryOfTheIdWithoutSaving) {
  halvo::testing::TempDir dir;
  put(dir.path() / "paired.json", R"({"clients":[{"client_id":"a","name":"","token_hash":"h","paired_at":1},)"
                                  R"({"client_id":"b","name":"","token_hash":"h","paired_at":1},)"
                                  R"({"client_id":"a","name":"","token_hash":"h","paired_at":2}]})");
  auto store = PairStore::load(dir.path());
  ASSERT_TRUE(store.has_value());
  std::string before = slurp(dir.path() / "paired.json");
  // Removes both entries with id "a", but only in memory. Until save is called the file still
  // lists them, and a fresh load would bring them back.
  store->forget("a");
  EXPECT_EQ(store->entries(), (std::vector<PairedEntry>{{"b", "Telefon"}}));
  EXPECT_EQ(slurp(dir.path() / "paired.json"), before);
}

TEST(PairStore, PairingCodeIsSixDigitsWithLeadingZerosKept) {
  bool leading_zero = false;
  std::set<std::string> seen;
  for (int i = 0; i < 5000; ++i) {
    std::string code = PairStore::pairing_code();
    // A number printed without padding would fail here: 42 has to come out as "000042".
    ASSERT_EQ(code.size(), 6u) << code;
    ASSERT_EQ(code.find_first_not_of("0123456789"), std::string::npos) << code;
    leading_zero = leading_zero || code[0] == '0';
    seen.insert(code);
  }
  // About one code in ten starts with 0; 5,000 draws without one would point at a broken range.
  EXPECT_TRUE(leading_zero);
  // 5,000 draws from 1,000,000 codes give about 5,000² / 2,000,000 = 12.5 repeats, so roughly
  // 4,987 distinct codes are expected. The limit of 4,900 leaves room for chance but catches a
  // much smaller range.
  EXPECT_GT(seen.size(), 4900u);
}

TEST(PairStore, RandomTokenIs43UrlSafeCharacters) {
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    std::string token = PairStore::random_token();
    // Unpadded Base64 carries 6 bits per character, so 32 bytes, or 256 bits, need 43 characters.
    // The alphabet below uses - and _ in place of + and /, and padding with = would fail the
    // check.
    ASSERT_EQ(token.size(), 43u);
    ASSERT_EQ(token.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos)
        << token;
    seen.insert(token);
  }
  // With tokens of this length a repeat by chance is practically impossible, so a single duplicate
  // would mean that the generator repeats itself.
  EXPECT_EQ(seen.size(), 1000u);
}

}  // namespace
}  // namespace halvo::trust
