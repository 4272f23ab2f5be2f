/*
 * Tests a strict reader of property lists in XML form, first on text and then on a bundle on disk.
 * Well-formed lists give a map of the top-level string values; a malformed one gives nothing at
 * all, not even the part read before the defect. The helpers supply the surrounding document, so a
 * case shows only the piece that matters.
 */
#include "agent/relocation/info_plist.h"

#include <gtest/gtest.h>

#include "install/bundle_fixture.h"
#include "support/temp_dir.h"

namespace halvo::relocation {
namespace {

// Puts the body straight into the top-level dict, so a key in it counts as top-level.
std::string wrap(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n" + body + "</dict>\n</plist>\n";
}

// Balanced nesting, so only the depth can be at fault: deep(2) gives two opening tags and two
// closing ones.
std::string deep(int levels) {
  std::string s;
  for (int i = 0; i < levels; ++i) s += "<array>";
  for (int i = 0; i < levels; ++i) s += "</array>";
  return s;
}

TEST(InfoPlist, ReadsTopLevelStringsOfAWellFormedList) {
  const auto strings = parse_info_plist(testing::info_plist("com.halvo.agent", "0.1.12"));
  ASSERT_TRUE(strings);
  EXPECT_EQ(strings->at("CFBundleIdentifier"), "com.halvo.agent");
  EXPECT_EQ(strings->at("CFBundleShortVersionString"), "0.1.12");
  EXPECT_EQ(strings->count("LSUIElement"), 0u);
}

TEST(InfoPlist, NestedValuesEntitiesAndCommentsAreUnderstood) {
  const auto strings = parse_info_plist(
      wrap("<!-- a comment -->\n<key>A&amp;B</key><string>x &lt;&#65;&#x42;&gt; &quot;y&apos;</string>\n"
           "<key>Types</key><array><dict><key>CFBundleIdentifier</key><string>inner</string></dict>"
           "<integer>-3</integer><real>1.5</real><false/><string/><data>AA==</data></array>\n"
           "<key>Empty</key><string/>\n<key>Dict</key><dict/>\n"));
  ASSERT_TRUE(strings);
  // &#65; is a decimal and &#x42; a hexadecimal character reference, for A and B; the key's own
  // &amp; is decoded as well.
  EXPECT_EQ(strings->at("A&B"), "x <AB> \"y'");
  EXPECT_EQ(strings->at("Empty"), "");
  // The key does occur in the document, but in a dict inside the Types array.
  EXPECT_EQ(strings->count("CFBundleIdentifier"), 0u) << "only top-level keys count";
}

TEST(InfoPlist, AnythingMalformedAnswersNothing) {
  // Rows such as the repeated key hold a usable string before the defect, so returning what was
  // read so far would fail them.
  const struct {
    const char* name;
    std::string document;
  } cases[] = {
      {"empty", ""},
      {"binary list", "bplist00\xd1\x01\x02"},
      {"not closed", "<plist version=\"1.0\"><dict><key>a</key><string>b</string></dict>"},
      {"top level not a dict", "<plist version=\"1.0\"><array/></plist>"},
      {"key without value", wrap("<key>a</key>\n")},
      {"value without key", wrap("<string>b</string>\n")},
      {"repeated key", wrap("<key>a</key><string>1</string><key>a</key><string>2</string>\n")},
      {"mismatched close", wrap("<key>a</key><string>b</strin>\n")},
      {"unknown element", wrap("<key>a</key><blob>b</blob>\n")},
      {"unknown entity", wrap("<key>a</key><string>&nbsp;</string>\n")},
      {"bare ampersand", wrap("<key>a</key><string>a & b</string>\n")},
      {"bad integer", wrap("<key>a</key><integer>12x</integer>\n")},
      {"internal subset", "<!DOCTYPE plist [<!ENTITY x \"y\">]><plist version=\"1.0\"><dict/></plist>"},
      {"trailing element", "<plist version=\"1.0\"><dict/></plist><plist/>"},
      {"attribute on a value", wrap("<key>a</key><string id=\"1\">b</string>\n")},
      {"other plist version", "<plist version=\"2.0\"><dict/></plist>"},
      {"nested too deep", wrap("<key>a</key>" + deep(40) + "\n")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_info_plist(c.document), std::nullopt);
  }
}

TEST(InfoPlist, ValueOfABundleTrimmedOrNothing) {
  halvo::testing::TempDir temp;
  const auto bundle = temp.path() / "Halvo.app";
  // Nothing has been written yet, not even the bundle folder, and that has to read as no value,
  // not as an error.
  EXPECT_EQ(info_plist_value(bundle, "CFBundleIdentifier"), std::nullopt) << "missing file";
  testing::write_text(bundle / "Contents/Info.plist",
                      wrap("<key>CFBundleShortVersionString</key><string> 1.2.3\n</string>\n"));
  // The stored text is " 1.2.3\n"; the space and the newline are trimmed.
  EXPECT_EQ(info_plist_value(bundle, "CFBundleShortVersionString"), "1.2.3");
  EXPECT_EQ(info_plist_value(bundle, "CFBundleIdentifier"), std::nullopt) << "missing key";
  // Replaces the list with one cut off right after the wanted key.
  testing::write_text(bundle / "Contents/Info.plist", "<plist version=\"1.0\"><dict><key>CFBundleIdentifier</key>");
  EXPECT_EQ(info_plist_value(bundle, "CFBundleIdentifier"), std::nullopt) << "malformed file";
}

}  // namespace
}  // namespace halvo::relocation
