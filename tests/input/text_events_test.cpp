/*
 * Checks that typed_keys turns UTF-8 into a list of keys, where tab, line breaks and space become
 * key codes with no string, and other characters become code 0 with their UTF-16 text.
 */
#include "input/text_events.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace halvo::input {
namespace {

using ::testing::ElementsAreArray;

TEST(TypedKeysTest, SplitsUtf8IntoKeys) {
  struct Case {
    const char* name;
    std::string utf8;
    // In the malformed cases each byte yields its own U+FFFD, so three bytes of an encoded
    // surrogate give three keys, while a valid four-byte character gives one key holding a
    // surrogate pair.
    std::vector<TypedKey> keys;
  };
  const Case cases[] = {
      {"empty", "", {}},
      {"control keys carry no string", "\t\n\r ", {{0x30, u""}, {0x24, u""}, {0x24, u""}, {0x31, u""}}},
      {"two-byte Turkish letters", "\xC5\x9F\xC4\x9F", {{0, u"\u015F"}, {0, u"\u011F"}}},
      {"three-byte", "\xE2\x82\xAC", {{0, u"\u20AC"}}},
      {"outside the basic plane", "\xF0\x9F\x98\x80", {{0, u"\xD83D\xDE00"}}},
      {"stray continuation byte", "a\x80z", {{0, u"a"}, {0, u"\uFFFD"}, {0, u"z"}}},
      {"truncated sequence", "\xC5", {{0, u"\uFFFD"}}},
      {"overlong slash", "\xC0\xAF", {{0, u"\uFFFD"}, {0, u"\uFFFD"}}},
      {"encoded surrogate", "\xED\xA0\x80", {{0, u"\uFFFD"}, {0, u"\uFFFD"}, {0, u"\uFFFD"}}},
      {"past U+10FFFF", "\xF4\x90\x80\x80", {{0, u"\uFFFD"}, {0, u"\uFFFD"}, {0, u"\uFFFD"}, {0, u"\uFFFD"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(typed_keys(c.utf8), ElementsAreArray(c.keys));
  }
}

}  // namespace
}  // namespace halvo::input
