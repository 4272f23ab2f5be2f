/*
 * Checks hashing, random numbers, UUIDs, constant-time comparison and Ed25519 verification,
 * against published digests where they exist and against properties otherwise. Signatures come
 * from OpenSSL directly, so the verifier is judged by a signer outside the module under test.
 * Random output has no expected value, so those tests look at length, range and distinctness, with
 * samples large enough that a chance failure is negligible.
 */
#include "core/crypto.h"

#include <openssl/evp.h>

#include <memory>
#include <regex>
#include <set>

#include <gtest/gtest.h>

namespace halvo::core {
namespace {

// A fresh Ed25519 key pair, made and used with OpenSSL directly.
class SigningKey {
 public:
  SigningKey() : key_(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), &EVP_PKEY_free) {}

  Ed25519PublicKey public_key() const {
    Ed25519PublicKey out{};
    // In and out: the buffer's capacity going in, the number of bytes written coming out.
    std::size_t length = out.size();
    EXPECT_EQ(EVP_PKEY_get_raw_public_key(key_.get(), out.data(), &length), 1);
    return out;
  }

  // Ed25519 hashes internally, so the digest argument stays null, and OpenSSL takes the whole
  // message in one EVP_DigestSign call rather than in updates.
  Bytes sign(std::span<const std::uint8_t> message) const {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    Bytes signature(kEd25519SignatureBytes);
    std::size_t length = signature.size();
    EXPECT_EQ(EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key_.get()), 1);
    EXPECT_EQ(EVP_DigestSign(ctx.get(), signature.data(), &length, message.data(), message.size()), 1);
    return signature;
  }

 private:
  // The deleter is a plain function pointer with no usable default, so it has to be given together
  // with the key.
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_;
};

TEST(Sha256, MatchesKnownDigests) {
  struct Case {
    std::string_view input, hex;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(sha256_hex(as_bytes(c.input)), c.hex);
    // The raw digest passed through hex_encode must agree with the one-call form.
    EXPECT_EQ(hex_encode(sha256(as_bytes(c.input))), c.hex);
  }
}

TEST(Random, BytesHaveTheAskedLengthAndDiffer) {
  EXPECT_TRUE(random_bytes(0).empty());
  auto a = random_bytes(32);
  auto b = random_bytes(32);
  EXPECT_EQ(a.size(), 32u);
  EXPECT_NE(a, b);
}

TEST(Random, BelowStaysInRangeAndReachesEveryValue) {
  for (int i = 0; i < 100; ++i) EXPECT_EQ(random_below(1), 0u);
  std::set<std::uint64_t> seen;
  // A given value is missing from 2000 fair draws with chance (5/6)^2000, below 10^-157, so a gap
  // means a biased generator.
  for (int i = 0; i < 2000; ++i) {
    auto v = random_below(6);
    ASSERT_LT(v, 6u);
    seen.insert(v);
  }
  EXPECT_EQ(seen.size(), 6u);
  // Twice this bound is 2^64 + 2, so the range fits just once into 64 bits.
  const std::uint64_t huge = (std::uint64_t{1} << 63) + 1;  // nearly half of all draws are rejected
  for (int i = 0; i < 100; ++i) EXPECT_LT(random_below(huge), huge);
}

TEST(Uuid, IsVersion4InLowerCaseCanonicalForm) {
  // The fixed 4 is the version, and [89ab] holds the variant bits 10 at the top of its digit.
  // regex_match needs the whole string to fit, so extra characters fail too.
  const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    std::string id = uuid_v4();
    EXPECT_TRUE(std::regex_match(id, form)) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 50u);
}

TEST(ConstantTimeEqual, ComparesContentsAndLengths) {
  struct Case {
    std::string_view a, b;
    bool equal;
  } cases[] = {
      {"", "", true}, {"token", "token", true}, {"token", "tokem", false}, {"token", "token!", false}, {"", "x", false},
  };
  // "token" against "token!" catches a comparison that stops at the shorter length, and "tokem"
  // one that misses the last byte.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + "|" + std::string(c.b));
    EXPECT_EQ(constant_time_equal(as_bytes(c.a), as_bytes(c.b)), c.equal);
  }
}

TEST(Ed25519, AcceptsOnlyTheSignerOfTheVeryMessageWithA64ByteSignature) {
  const SigningKey signer, other;
  const auto text = as_bytes("a signed update payload");
  const Bytes message(text.begin(), text.end());
  const Bytes good = signer.sign(message);
  Bytes longer = good;
  // The first 64 bytes are still a valid signature, so a verifier that ignored the surplus byte
  // would accept it.
  longer.push_back(0);
  Bytes flipped = good;
  // One bit changes and the length stays 64, so the refusal has to come from the signature check,
  // not from the size check.
  flipped[10] ^= 0x01;
  Bytes tampered = message;
  tampered.back() ^= 0x01;
  struct Case {
    const char* name;
    Ed25519PublicKey key;
    Bytes signature;
    Bytes message;
    bool valid;
  } cases[] = {
      {"good", signer.public_key(), good, message, true},
      {"63 bytes", signer.public_key(), Bytes(good.begin(), good.end() - 1), message, false},
      {"65 bytes", signer.public_key(), longer, message, false},
      {"empty", signer.public_key(), {}, message, false},
      {"wrong key", other.public_key(), good, message, false},
      {"tampered message", signer.public_key(), good, tampered, false},
      {"tampered signature", signer.public_key(), flipped, message, false},
      {"all-zero key", Ed25519PublicKey{}, good, message, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ed25519_verify(c.key, c.signature, c.message), c.valid);
  }
}

}  // namespace
}  // namespace halvo::core
