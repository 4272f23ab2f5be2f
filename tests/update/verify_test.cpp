/*
 * Checks what the verifier accepts and refuses, mostly by spoiling one thing in a good envelope.
 * The fixture makes a fresh key, payload and envelope for each test, and run() verifies with that
 * key as the sole trusted one. Tables pair an input with the expected result or error text, which
 * shows at what stage it was refused. The platform tests go through verify_for_platform(), and the
 * last test fixes the byte layout that gets signed.
 */
#include "update/verify.h"

#include <gtest/gtest.h>

#include <cctype>

#include "update/test_manifest.h"

namespace halvo::update {
namespace {

using testing::signed_envelope;
using testing::TestKey;

// One minute after issue, well inside the 30 days, so expiry plays no part unless a test passes
// its own time.
constexpr std::uint64_t kNow = testing::kIssuedAt + 60;

class VerifyTest : public ::testing::Test {
 protected:
  // The view points into key_text_, so the list must not outlive the fixture.
  std::vector<std::string_view> trusted() const { return {key_text_}; }

  Result<Manifest> run(std::string_view bytes, bool check_expiry = true, std::uint64_t now = kNow) const {
    return verify(bytes, trusted(), now, check_expiry);
  }

  // These four initialise in the order they are declared: key_text_ and envelope_ read key_, and
  // envelope_ also reads payload_. Reordering them would read members that are not built yet.
  TestKey key_;
  std::string key_text_ = key_.public_base64();
  std::string payload_ = testing::to_json(testing::valid_manifest());
  std::string envelope_ = signed_envelope(key_, payload_);
};

std::string b64(std::string_view s) { return core::base64_encode(core::as_bytes(s)); }
std::string b64(const core::Bytes& b) { return core::base64_encode(b); }

TEST_F(VerifyTest, AcceptsASignedManifest) {
  const auto m = run(envelope_);
  ASSERT_TRUE(m.has_value()) << m.error().text();
  EXPECT_EQ(m->version, "1.2.3");
  EXPECT_EQ(m->sequence, 7u);
}

// Padding with white space after the object keeps the envelope valid, so only the size differs.
TEST_F(VerifyTest, CapsTheInputAt65536Bytes) {
  // The subtraction is unsigned, so it relies on the envelope being shorter than the limit. The
  // result is exactly at the limit, and one more space goes over it.
  const std::string exact = envelope_ + std::string(kMaxEnvelopeBytes - envelope_.size(), ' ');
  EXPECT_TRUE(run(exact).has_value());
  EXPECT_EQ(run(exact + " ").error().text(), "manifest is too large");
  // Not parsed at all: garbage of the same size is refused for its size, not its content.
  EXPECT_EQ(run(std::string(kMaxEnvelopeBytes + 1, '{')).error().kind(), ErrorKind::TooLarge);
}

TEST_F(VerifyTest, RefusesEnvelopesWithFaults) {
  const std::string payload = b64(payload_);
  const core::Bytes good_sig = key_.sign(signed_message(core::as_bytes(payload_)));
  const std::string sig = b64(good_sig);
  std::string upper_id = key_.id();
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF.
  for (char& c : upper_id) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // One byte below and one above the 64 of an Ed25519 signature; both are refused as malformed,
  // before any question of whether the signature matches.
  core::Bytes sig63(good_sig.begin(), good_sig.end() - 1);
  core::Bytes sig65 = good_sig;
  sig65.push_back(0);
  std::string changed = payload_;
  // Same length and still valid JSON, so the old signature is what gives the change away.
  changed[changed.find("halvo-desktop")] = 'H';
  const std::string unprefixed_sig = b64(key_.sign(core::as_bytes(payload_)));
  const std::string other_label_sig =
      b64(key_.sign(signed_message(core::as_bytes(payload_), "halvo-desktop-update-manifest-v2")));
  // A payload whose length is not a multiple of three always needs padding.
  const std::string padded = b64(payload_.size() % 3 == 0 ? payload_ + " " : payload_);
  // For example, a payload of 300 bytes gets a space, and 301 bytes encode to 404 characters
  // ending in two '='. The signature does not cover that added space, yet the row expects
  // "malformed": the encoding is judged before the signature.
  const std::string no_padding = padded.substr(0, padded.find('='));

  struct Case {
    const char* name;
    std::string envelope;
    const char* text;
  };
  // The repeated member is inserted right after the opening brace. The last two rows are signed
  // properly over bad payloads, so they pass the signature check and fail when the payload is
  // parsed; the second drops the closing brace to append another "schema".
  const Case cases[] = {
      {"not json", "{", "manifest is malformed"},
      {"missing signature", R"({"key_id":")" + key_.id() + R"(","payload":")" + payload + "\"}",
       "manifest is malformed"},
      {"repeated member", testing::envelope_text(key_.id(), payload, sig).insert(1, "\"payload\":\"\","),
       "manifest is malformed"},
      {"upper-case key id", testing::envelope_text(upper_id, payload, sig), "manifest is signed with an untrusted key"},
      {"unknown key id", testing::envelope_text("0000000000000000", payload, sig),
       "manifest is signed with an untrusted key"},
      {"payload not base64", testing::envelope_text(key_.id(), "!!!!", sig), "manifest is malformed"},
      {"payload without padding", testing::envelope_text(key_.id(), no_padding, sig), "manifest is malformed"},
      {"63-byte signature", testing::envelope_text(key_.id(), payload, b64(sig63)), "manifest is malformed"},
      {"65-byte signature", testing::envelope_text(key_.id(), payload, b64(sig65)), "manifest is malformed"},
      {"signature with line break",
       testing::envelope_text(key_.id(), payload, sig.substr(0, 40) + "\n" + sig.substr(40)), "manifest is malformed"},
      {"changed payload byte", testing::envelope_text(key_.id(), b64(changed), sig), "manifest signature is invalid"},
      {"signed without prefix", testing::envelope_text(key_.id(), payload, unprefixed_sig),
       "manifest signature is invalid"},
      {"signed with another label", testing::envelope_text(key_.id(), payload, other_label_sig),
       "manifest signature is invalid"},
      {"payload not json", signed_envelope(key_, "not json"), "manifest is malformed"},
      {"payload repeats a member", signed_envelope(key_, payload_.substr(0, payload_.size() - 1) + ",\"schema\":1}"),
       "manifest is malformed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = run(c.envelope);
    // An assertion, not an expectation, so error() is not read from a result that holds a
    // manifest.
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().text(), c.text);
  }
}

TEST_F(VerifyTest, SkipsUnusableTrustedKeysAndTakesTheFirstMatch) {
  const std::string other = TestKey().public_base64();
  // None of the entries made here may end the search or change the error: an unusable one is
  // passed over, and a list without a match gives UntrustedKey, just as an empty list does.
  const std::string short_key = core::base64_encode(core::Bytes(31, 1));
  const std::string long_key = core::base64_encode(core::Bytes(33, 1));
  const std::string padded = " " + key_text_;
  // 32 bytes take 43 symbols and one '='. The first 42 symbols carry 252 bits, so the last has 4
  // data bits and 2 that must be zero; 'B' is 000001, which sets one of those two.
  const std::string non_canonical = key_text_.substr(0, 42) + "B=";  // stray bits in the last symbol
  struct Case {
    const char* name;
    std::vector<std::string_view> keys;
    bool ok;
  };
  const Case cases[] = {
      {"bad entries before the key", {"not base64", short_key, long_key, other, key_text_}, true},
      {"only other keys", {other, short_key}, false},
      {"empty list", {}, false},
      {"white space before the key", {padded}, false},
      {"stray bits in the last symbol", {non_canonical}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto m = verify(envelope_, c.keys, kNow, true);
    EXPECT_EQ(m.has_value(), c.ok);
    if (!c.ok) {
      EXPECT_EQ(m.error().kind(), ErrorKind::UntrustedKey);
    }
  }
}

TEST_F(VerifyTest, ReturnsTheFieldRuleErrorAsIs) {
  Manifest m = testing::valid_manifest();
  // The length is right and 'F' is a hex digit, so the upper case alone breaks the rule. The
  // manifest is signed after the change, which lets it get as far as the field rules.
  m.artifacts.begin()->second.sha256 = std::string(64, 'F');
  EXPECT_EQ(run(signed_envelope(key_, testing::to_json(m))).error().text(), "manifest is invalid: sha256");
}

TEST_F(VerifyTest, ChecksExpiryOnlyWhenAsked) {
  const std::uint64_t expires = testing::valid_manifest().expires_at;
  struct Case {
    bool check;
    std::uint64_t now;
    bool ok;
  };
  // The expiry second itself still counts as valid: 1,702,592,000 passes and 1,702,592,001 does
  // not. With the check off, even the largest 64-bit time passes.
  const Case cases[] = {
      {true, expires, true}, {true, expires + 1, false}, {false, expires + 1, true}, {false, ~std::uint64_t{0}, true},
      {true, 0, true},  // issued_at is never compared with now
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.now) + (c.check ? " checked" : " unchecked"));
    const auto m = run(envelope_, c.check, c.now);
    EXPECT_EQ(m.has_value(), c.ok);
    if (!c.ok) {
      EXPECT_EQ(m.error().text(), "manifest has expired");
    }
  }
}

TEST_F(VerifyTest, ForPlatformRefusesAnUnknownPlatformBeforeReadingTheInput) {
  const std::string oversized(kMaxEnvelopeBytes + 1, 'x');
  // This call has two faults, and the platform error wins. The next call has the same input with a
  // known platform and gets the size error, which shows the order of the two checks.
  EXPECT_EQ(verify_for_platform(oversized, trusted(), kNow, true, "linux-arm64").error().text(),
            "manifest is invalid: platform");
  EXPECT_EQ(verify_for_platform(oversized, trusted(), kNow, true, "macos-universal").error().kind(),
            ErrorKind::TooLarge);
}

TEST_F(VerifyTest, ForPlatformRequiresTheManifestToNameThatPlatform) {
  Manifest unbound = testing::valid_manifest();
  unbound.platform.reset();
  const std::string unbound_envelope = signed_envelope(key_, testing::to_json(unbound));
  // Plain verification accepts a manifest without a platform, so the refusal in the last row comes
  // from the platform requirement and not from a broken envelope.
  ASSERT_TRUE(run(unbound_envelope).has_value());
  struct Case {
    const char* name;
    // A reference, which is fine because both envelopes outlive the table.
    const std::string& envelope;
    const char* platform;
    bool ok;
  };
  const Case cases[] = {
      {"bound, same platform", envelope_, "macos-universal", true},
      {"bound, other platform", envelope_, "windows-x86_64", false},
      {"unbound", unbound_envelope, "macos-universal", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto m = verify_for_platform(c.envelope, trusted(), kNow, true, c.platform);
    EXPECT_EQ(m.has_value(), c.ok);
    if (!c.ok) {
      EXPECT_EQ(m.error().text(), "manifest is invalid: platform");
    }
  }
}

TEST(SignedMessage, IsLabelZeroBytePayload) {
  const core::Bytes m = signed_message(core::as_bytes("{}"));
  // 32 label bytes, one zero byte and the 2 bytes of "{}" make 35.
  ASSERT_EQ(m.size(), 35u);
  EXPECT_EQ(std::string(m.begin(), m.begin() + 32), build::kContextLabel);
  EXPECT_EQ(m[32], 0);
  EXPECT_EQ(std::string(m.begin() + 33, m.end()), "{}");
}

}  // namespace
}  // namespace halvo::update
