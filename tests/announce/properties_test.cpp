/*
 * Pins down how the agent's state becomes what phones see on the network. properties() reads the
 * state and the accessibility flag into a sorted map, and encode_txt() turns that map into the
 * record's length-prefixed bytes or an error. The service name goes its own way: instance_name()
 * puts the prefix before the device name and keeps to the rules of sanitize(). result_text() words
 * the discovery client's error codes. The last test joins the first two steps, from denied
 * pairings to the order of entries in the record.
 */
#include "agent/announce/properties.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/state/app_state.h"
#include "announce/announce_harness.h"
#include "core/crypto.h"

namespace halvo::announce {
namespace {

using testutil::make_state;
using testutil::test_identity;

// What the build's error texts call the discovery client.
constexpr std::string_view kClient = core::kPlatform == core::OperatingSystem::Macos ? "Bonjour" : "DNS-SD";

// A view made from a literal ends at its first NUL, so the empty record below is written as {0}
// rather than through this helper.
core::Bytes bytes(std::string_view text) { return core::Bytes(text.begin(), text.end()); }

TEST(EncodeTxt, WritesLengthPrefixedEntriesInByteOrderOfKeys) {
  struct Case {
    const char* what;
    Properties props;
    core::Bytes record;
  };
  // The literals are split after each length byte because a hex escape takes in every hex digit
  // that follows: "\x03a=1" would start with the single byte 0x3a. Lengths count bytes, not
  // characters, so the two-byte key with "=x" has length 4.
  const Case cases[] = {
      {"no properties: a lone zero byte", {}, {0}},
      {"one entry",
       {{"a", "1"}},
       bytes("\x03"
             "a=1")},
      {"empty value",
       {{"k", ""}},
       bytes("\x02"
             "k=")},
      {"sorted",
       {{"ver", "1"}, {"fp", "ab"}},
       bytes("\x05"
             "fp=ab"
             "\x05"
             "ver=1")},
      {"upper case, lower case, then non-ASCII",
       {{"\xc3\xa7", "x"}, {"b", "x"}, {"Z", "x"}},
       bytes("\x03"
             "Z=x"
             "\x03"
             "b=x"
             "\x04"
             "\xc3\xa7=x")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto record = encode_txt(c.props);
    // Must stop the test here on failure, since the next check dereferences the result.
    ASSERT_TRUE(record.has_value()) << record.error().text();
    EXPECT_EQ(*record, c.record);
  }
}

TEST(EncodeTxt, RefusesEntriesAndRecordsPastTheirLimits) {
  // "k=" and the value: 255 bytes fit in one length byte, 256 do not.
  auto fits = encode_txt({{"k", std::string(253, 'v')}});
  ASSERT_TRUE(fits.has_value());
  EXPECT_EQ(fits->front(), 255);
  auto entry = encode_txt({{"k", std::string(254, 'v')}});
  ASSERT_FALSE(entry.has_value());
  EXPECT_EQ(entry.error().text(), std::string(kClient) + " TXT entry exceeds 255 bytes");

  // 257 entries of 1 + 254 bytes make exactly 65,535; one more byte is too many.
  Properties props;
  // Counting from 1000 keeps every key at five characters, so each entry is 5 + 1 + 248 = 254
  // bytes and the total comes out exact.
  for (int i = 0; i < 257; ++i) props["k" + std::to_string(1000 + i)] = std::string(248, 'v');
  auto full = encode_txt(props);
  ASSERT_TRUE(full.has_value());
  EXPECT_EQ(full->size(), 65535u);
  // This entry grows to 255 bytes, which is still allowed, so only the limit on the whole record
  // can refuse it.
  props["k1000"].push_back('v');
  auto record = encode_txt(props);
  ASSERT_FALSE(record.has_value());
  EXPECT_EQ(record.error().text(), std::string(kClient) + " TXT record exceeds 65535 bytes");
}

TEST(Sanitize, KeepsAsciiLettersAndDigitsAndMakesEveryOtherCharacterOneHyphen) {
  struct Case {
    std::string text;
    std::string name;
  };
  // Trimming comes before the fallback and the cut. Two non-ASCII letters become "--", trim to
  // nothing and give "Halvo". 49 letters and " b" become 51 characters, and the cut to 50 leaves
  // the hyphen at the end.
  const Case cases[] = {
      {"Halvo-Ay\xc5\x9f"
       "e'nin MacBook Pro",
       "Halvo-Ay-e-nin-MacBook-Pro"},
      {"ab12XY", "ab12XY"},
      {"  a  b  ", "a--b"},  // runs are not collapsed, the ends are trimmed
      {"a\xf0\x9f\x98\x80"
       "b",
       "a-b"},  // a four-byte character is one character
      {"\xc3\x87\xc5\x9e", "Halvo"},
      {"---", "Halvo"},
      {"", "Halvo"},
      {std::string(49, 'a') + " b", std::string(49, 'a') + "-"},  // cut after trimming
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(sanitize(c.text), c.name);
  }
}

// The limit includes the prefix: "Halvo-" takes 6 characters, which leaves 44 of the 60. An empty
// device name leaves no hanging hyphen.
TEST(Sanitize, InstanceNameIsHalvoAndTheDeviceNameAtMostFiftyCharacters) {
  EXPECT_EQ(instance_name("Ay\xc5\x9f"
                          "e'nin MacBook Pro"),
            "Halvo-Ay-e-nin-MacBook-Pro");
  EXPECT_EQ(instance_name(""), "Halvo");
  EXPECT_EQ(instance_name(std::string(60, 'x')), "Halvo-" + std::string(44, 'x'));
}

TEST(ResultText, NamesTheLocalNetworkDenialAndNumbersEverythingElse) {
  EXPECT_EQ(result_text(-65570, core::OperatingSystem::Macos), "Bonjour Local Network access denied (-65570)");
  EXPECT_EQ(result_text(-65537, core::OperatingSystem::Macos), "Bonjour error -65537");
  EXPECT_EQ(result_text(3, core::OperatingSystem::Macos), "Bonjour error 3");
}

// Bonjour is Apple's name, and the Local Network permission is macOS's alone.
TEST(ResultText, UsesLinuxWordsOnLinux) {
  EXPECT_EQ(result_text(-65570, core::OperatingSystem::Linux), "DNS-SD error -65570");
  EXPECT_EQ(result_text(-65548, core::OperatingSystem::Linux), "DNS-SD error -65548");
  // Without a system argument the text follows the platform of the build.
  EXPECT_EQ(result_text(3), result_text(3, core::kPlatform));
}

TEST(Properties, PublishesTheIdentityAndWhetherPhonesAreAccepted) {
  testutil::StateHarness harness;
  auto state = make_state(harness, test_identity("Ay\xc5\x9f"
                                                 "e'nin Mac"));
  // The device name is published as it is, not sanitized. The default identity serves for "fp" and
  // "id" because only the name differs between the two.
  Properties expected{{"accepting", "1"},
                      {"fp", test_identity().fingerprint},
                      {"id", test_identity().device_id},
                      {"locks", "2"},
                      {"name",
                       "Ay\xc5\x9f"
                       "e'nin Mac"},
                      {"ver", "1"}};
  EXPECT_EQ(properties(*state, true), expected);

  struct Case {
    const char* what;
    bool connections;
    bool update_required;
    bool accessibility;
    const char* accepting;
  };
  // Each refusing row breaks a single condition, so each is shown to be enough by itself to turn
  // "accepting" to 0.
  const Case cases[] = {
      {"all well", true, false, true, "1"},
      {"connections off", false, false, true, "0"},
      {"mandatory update pending", true, true, true, "0"},
      {"no accessibility permission", true, false, false, "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both switches are set on every pass, so nothing carries over from the row before.
    state->exchange_connections_enabled(c.connections);
    state->exchange_update_required(c.update_required);
    EXPECT_EQ(properties(*state, c.accessibility).at("accepting"), c.accepting);
  }
}

TEST(Properties, LockedOutPhoneIsOneEntryThatHidesItsIdAndEndsWithTheLock) {
  testutil::StateHarness harness;
  auto state = make_state(harness, test_identity());
  const std::string phone = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";
  const std::string expired = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
  auto now = state::Clock::now();
  // Five denials lock the phone. The steady time decides whether the lock still runs, while the
  // Unix time gives the published end: 1,700,000,000,000 + 600,000 ms.
  for (int i = 0; i < 5; ++i) state->note_pairing_denied(phone, now, 1'700'000'000'000);
  // Locked for ten minutes that ended a minute ago.
  for (int i = 0; i < 5; ++i) state->note_pairing_denied(expired, now - std::chrono::minutes(11), 1'600'000'000'000);

  Properties props = properties(*state, true);
  std::vector<std::string> lock_keys;
  for (const auto& [key, value] : props) {
    // The hyphen matters: the "locks" property is always there and must not be counted as a locked
    // phone.
    if (key.rfind("lock-", 0) == 0) lock_keys.push_back(key);
  }
  ASSERT_EQ(lock_keys.size(), 1u);
  const std::string& key = lock_keys.front();
  // The hash is over the id's text, hyphens included, and the key keeps its first 16 hex digits.
  auto digest = core::sha256_hex(std::span(reinterpret_cast<const std::uint8_t*>(phone.data()), phone.size()));
  EXPECT_EQ(key, "lock-" + digest.substr(0, 16));
  EXPECT_EQ(key.find(phone.substr(0, 8)), std::string::npos);
  EXPECT_EQ(props.at(key), "1700000600000");  // the end of a ten-minute lock, Unix milliseconds

  auto record = encode_txt(props);
  ASSERT_TRUE(record.has_value());
  std::vector<std::string> order;
  for (const auto& entry : testutil::txt_entries(*record)) order.push_back(entry.first);
  // "lock-" sorts before "locks" because "-" is a lower byte than "s".
  EXPECT_EQ(order, (std::vector<std::string>{"accepting", "fp", "id", key, "locks", "name", "ver"}));
}

}  // namespace
}  // namespace halvo::announce
