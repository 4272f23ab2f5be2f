#include "core/crypto.h"

#include <regex>
#include <set>

#include <gtest/gtest.h>

namespace halvo::core {
namespace {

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
  for (int i = 0; i < 2000; ++i) {
    auto v = random_below(6);
    ASSERT_LT(v, 6u);
    seen.insert(v);
  }
  EXPECT_EQ(seen.size(), 6u);
  const std::uint64_t huge = (std::uint64_t{1} << 63) + 1;  // nearly half of all draws are rejected
  for (int i = 0; i < 100; ++i) EXPECT_LT(random_below(huge), huge);
}

TEST(Uuid, IsVersion4InLowerCaseCanonicalForm) {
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
      {"", "", true}, {"token", "token", true}, {"token", "tokem", false},
      {"token", "token!", false}, {"", "x", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + "|" + std::string(c.b));
    EXPECT_EQ(constant_time_equal(as_bytes(c.a), as_bytes(c.b)), c.equal);
  }
}

}  // namespace
}  // namespace halvo::core
