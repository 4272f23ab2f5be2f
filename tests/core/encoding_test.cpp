/*
 * Pins the text encodings to one accepted spelling per value: Base64 with required padding,
 * URL-safe Base64 without padding, and hex written in lower case but read in either. Known vectors
 * and round trips cover what must work. The refusal lists cover input that a lenient decoder would
 * accept, where a falsy result is the expected answer.
 */
#include "core/encoding.h"

#include <gtest/gtest.h>

namespace halvo::core {
namespace {

Bytes bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

TEST(Base64, EncodesAndDecodesTheRfc4648Vectors) {
  struct Case {
    std::string_view plain, standard, url;
  } cases[] = {
      {"", "", ""},
      {"f", "Zg==", "Zg"},
      {"fo", "Zm8=", "Zm8"},
      {"foo", "Zm9v", "Zm9v"},
      {"foob", "Zm9vYg==", "Zm9vYg"},
      {"fooba", "Zm9vYmE=", "Zm9vYmE"},
      {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
      {"\xfb\xff", "+/8=", "-_8"},
      {"\xfb\xef\xbe", "++++", "----"},
  };
  // The bytes fb ff show where the alphabets part: their bits split into 62, 63 and 60, which
  // gives "+/8=" in the standard form and "-_8" in the URL-safe one.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.standard);
    EXPECT_EQ(base64_encode(as_bytes(c.plain)), c.standard);
    EXPECT_EQ(base64url_encode(as_bytes(c.plain)), c.url);
    EXPECT_EQ(base64_decode(c.standard), bytes(c.plain));
    EXPECT_EQ(base64url_decode(c.url), bytes(c.plain));
  }
}

TEST(Base64, RoundTripsEveryLengthAndByteValue) {
  Bytes data;
  for (int n = 0; n < 300; ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(base64_decode(base64_encode(data)), data);
    EXPECT_EQ(base64url_decode(base64url_encode(data)), data);
    // The first pass tests empty data. As 37 is odd, 256 successive steps modulo 256 hit each byte
    // value once, so the longer inputs contain them all.
    data.push_back(static_cast<std::uint8_t>(n * 37 + 11));
  }
}

TEST(Base64, StandardRefusesEveryNonCanonicalForm) {
  // In "Zh==" the h is 33, binary 100001, and its low four bits belong to no byte. Ignoring them
  // would give "f", the same as "Zg==". The entry with an embedded NUL needs its explicit length,
  // or the view would end at "Zm".
  const std::string_view cases[] = {
      "Zg",        // padding missing
      "Zg=",       // padding incomplete
      "Zg===",     // surplus padding
      "Zm9v====",  // a whole group of padding
      "Z===",      // one symbol cannot hold a byte
      "====",
      "=Zg=",      // padding first
      "Zg==Zg==",  // padding inside
      "Zh==",      // unused bits set
      "Zm9=",      // unused bits set
      "Zm 9v",     // white space
      "Zm9v\n",
      "-_8=",  // URL-safe alphabet
      "Zm9v*A==", std::string_view("Zm\0v", 4),
  };
  for (auto text : cases) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(base64_decode(text));
  }
}

TEST(Base64, UrlSafeRefusesPaddingAndNonCanonicalForms) {
  const std::string_view cases[] = {"Zg==", "Zm8=", "Z", "Zm9vY", "Zh", "Zm9", "+/8", "Zm 9v", "Zm9v\r\n"};
  for (auto text : cases) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(base64url_decode(text));
  }
}

TEST(Hex, EncodesLowerCaseAndDecodesEitherCase) {
  const Bytes data{0x00, 0x0f, 0xab, 0xff};
  EXPECT_EQ(hex_encode(data), "000fabff");
  EXPECT_EQ(hex_decode("000fabff"), data);
  EXPECT_EQ(hex_decode("000FABff"), data);
  // Empty text is valid and gives no bytes, which differs from a failed decode.
  EXPECT_EQ(hex_decode(""), Bytes{});
}

TEST(Hex, RefusesOddLengthAndNonHexCharacters) {
  // "0x00" has an even length, so it is the x that must be refused: no prefix is skipped.
  for (std::string_view text : {"abc", "zz", "0x00", "0 ", "g0", "-1"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(hex_decode(text));
  }
}

}  // namespace
}  // namespace halvo::core
