/*
 * Tests of how the computer's name is read from KEY=value text, how one is chosen from a pretty
 * name and a host name, and of the two text helpers behind those rules, trimming and UTF-8
 * checking. Most tests walk a table and put the row into a trace, so a failure tells which row
 * broke.
 */
#include "agent/trust/system_name.h"

#include <gtest/gtest.h>

#include "agent/trust/text.h"

namespace halvo::trust {
namespace {

using std::nullopt;
using std::optional;
using std::string;

// Inside double quotes a backslash is dropped before a quote, a backslash or a dollar sign, but \n
// stays two characters: a\"b\\c\$d\n reads as a"b\c$d\n. Single quotes keep backslashes as they
// are.
TEST(SystemName, ParsePrettyHostname) {
  struct Case {
    const char* name;
    const char* file;
    // nullopt means the key is never assigned; an assignment with nothing after the equals sign
    // gives an empty string instead.
    optional<string> expected;
  } cases[] = {
      {"double quotes", "PRETTY_HOSTNAME=\"Ayşe's Laptop\"\n", "Ayşe's Laptop"},
      {"single quotes keep backslashes", "PRETTY_HOSTNAME='a\\b \"c\"'\n", "a\\b \"c\""},
      {"unquoted", "PRETTY_HOSTNAME=Kitchen\n", "Kitchen"},
      {"unquoted trailing blanks dropped", "PRETTY_HOSTNAME=Kitchen PC  \t\n", "Kitchen PC"},
      {"quoted blanks kept", "PRETTY_HOSTNAME=\"  Kitchen  \"", "  Kitchen  "},
      {"escapes in double quotes", R"(PRETTY_HOSTNAME="a\"b\\c\$d\n")", "a\"b\\c$d\\n"},
      {"escape outside quotes", R"(PRETTY_HOSTNAME=a\ b)", "a b"},
      {"among other keys", "CHASSIS=laptop\n# PRETTY_HOSTNAME=no\n  PRETTY_HOSTNAME = \"Ofis\"\nDEPLOYMENT=x\n",
       "Ofis"},
      {"later assignment wins", "PRETTY_HOSTNAME=a\nPRETTY_HOSTNAME=b\n", "b"},
      {"empty value", "PRETTY_HOSTNAME=\n", ""},
      {"CRLF line end", "PRETTY_HOSTNAME=\"Salon\"\r\n", "Salon"},
      {"key absent", "CHASSIS=desktop\n", nullopt},
      {"only a prefix of the key", "PRETTY_HOSTNAME_X=a\n", nullopt},
      {"commented out", "#PRETTY_HOSTNAME=a\n;PRETTY_HOSTNAME=b\n", nullopt},
      {"empty file", "", nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_pretty_hostname(c.file), c.expected);
  }
}

// The pretty name is trimmed and wins unless it is then empty or is not UTF-8. The host name must
// pass the same two conditions but is returned untrimmed, so " host " keeps its blanks.
TEST(SystemName, Choose) {
  struct Case {
    const char* name;
    optional<string> pretty;
    optional<string> host;
    optional<string> expected;
  } cases[] = {
      {"pretty name trimmed", "  Mutfak Mac \t", "host", "Mutfak Mac"},
      {"pretty name with Unicode spaces trimmed", "\u00a0Salon\u3000", "host", "Salon"},
      {"blank pretty name falls back to host", "   ", "host-1", "host-1"},
      {"empty pretty name falls back to host", "", "host-1", "host-1"},
      {"no pretty name", nullopt, "host-1", "host-1"},
      {"host name kept as it is", nullopt, " host ", " host "},
      {"blank host name", nullopt, "  ", nullopt},
      {"host name not UTF-8", nullopt, "h\xff", nullopt},
      {"pretty name not UTF-8", "M\xc3", "host", "host"},
      {"nothing", nullopt, nullopt, nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(choose(c.pretty, c.host), c.expected);
  }
}

// The result depends on the machine running the test, so having no name is accepted too; only a
// name that is given has rules to meet.
TEST(SystemName, GetGivesATrimmedNameOrNothing) {
  auto name = system_name();
  if (name) {
    EXPECT_FALSE(name->empty());
    EXPECT_TRUE(trust::valid_utf8(*name));
  }
}

// Bytes that are not UTF-8 pass through: only the blanks around \xff go.
TEST(TrimSpace, TrimsUnicodeWhiteSpaceOnly) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"", ""},
      {" \t\n\r\v\f", ""},
      {"\u00a0\u2003a b\u2029\u0085", "a b"},
      {"\u200bzero width\u200b", "\u200bzero width\u200b"},  // not White_Space
      {"ş", "ş"},
      {" \xff ", "\xff"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(trust::trim_space(c.in), c.out);
  }
}

// The rejected rows are an overlong form, a surrogate, a code point above U+10FFFF, a sequence cut
// short and a continuation byte with no lead.
TEST(ValidUtf8, RejectsMalformedSequences) {
  struct Case {
    const char* in;
    bool valid;
  } cases[] = {
      {"plain", true},     {"çğış", true},          {"\xf0\x9f\x98\x80", true},
      {"\xc0\xaf", false}, {"\xed\xa0\x80", false}, {"\xf4\x90\x80\x80", false},
      {"\xe2\x82", false}, {"\x80", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(trust::valid_utf8(c.in), c.valid);
  }
}

}  // namespace
}  // namespace halvo::trust
