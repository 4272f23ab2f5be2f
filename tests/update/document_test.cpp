/*
 * Feeds parse_envelope and parse_manifest complete, damaged and repetitive JSON, then checks the
 * values read or the Malformed error. Valid text comes from artifact() and manifest_text(), and
 * tests vary it by appending members or by replacing a fragment. The expectations concern shape:
 * presence, type, integer range, repeated names and encoding.
 */
#include "update/document.h"

#include <gtest/gtest.h>

#include "update/test_manifest.h"

namespace halvo::update {
namespace {

const std::string kSha = std::string(64, 'a');

// Other tests search the result for exact fragments such as "size":10, so spacing and member order
// matter here.
std::string artifact(std::string_view url_file) {
  return R"({"url":")" + testing::artifact_url("macos-universal", "1.2.3", url_file) + R"(","size":10,"sha256":")" +
         kSha + R"("})";
}

// A manifest text with `extra` inserted before the closing brace and the artifacts object given.
std::string manifest_text(std::string_view artifacts, std::string_view extra = "") {
  // Written without blanks because tests replace fragments of it by exact spelling. The extra text
  // must bring its own leading comma, as it lands directly after the artifacts object.
  return R"({"schema":1,"product":"halvo-desktop","channel":"stable","platform":"macos-universal",)"
         R"("sequence":3,"issued_at":100,"expires_at":200,"version":"1.2.3","minimum_version":"1.0.0",)"
         R"("artifacts":)" +
         std::string(artifacts) + std::string(extra) + "}";
}

TEST(ParseEnvelope, RequiresThreeStringMembersOnce) {
  struct Case {
    const char* json;
    bool ok;
  };
  // Unknown members are accepted, but a repeated name is refused even inside one of them. Text
  // after the closing brace and empty input fail as well.
  const Case cases[] = {
      {R"({"key_id":"k","payload":"cA==","signature":"cw=="})", true},
      {R"({"key_id":"k","payload":"cA==","signature":"cw==","extra":{"x":[1]}})", true},
      {R"({"key_id":"k","payload":"cA==","signature":"cw==","key_id":"k"})", false},
      {R"({"key_id":"k","payload":"cA==","signature":"cw==","extra":{"a":1,"a":1}})", false},
      {R"({"key_id":"k","payload":"cA=="})", false},
      {R"({"key_id":1,"payload":"cA==","signature":"cw=="})", false},
      {R"({"key_id":"k","payload":null,"signature":"cw=="})", false},
      {R"(["k","cA==","cw=="])", false},
      {R"({"key_id":"k","payload":"cA==","signature":"cw=="} x)", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    const auto e = parse_envelope(c.json);
    EXPECT_EQ(e.has_value(), c.ok);
    if (!e) {
      EXPECT_EQ(e.error().kind(), ErrorKind::Malformed);
    }
  }
}

TEST(ParseManifest, ReadsEveryMember) {
  // The added members show what is tolerated: an unknown note language with a number as its value
  // and an unknown null member. The missing English note reads as an empty string.
  const auto m = parse_manifest(manifest_text("{\"macos-universal\":" + artifact("H.zip") + "}",
                                              R"(,"notes":{"tr":"Düzeltmeler","x":1},"y":null)"));
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->schema, 1u);
  EXPECT_EQ(m->platform, "macos-universal");
  EXPECT_EQ(m->sequence, 3u);
  EXPECT_EQ(m->issued_at, 100u);
  EXPECT_EQ(m->expires_at, 200u);
  EXPECT_EQ(m->version, "1.2.3");
  EXPECT_EQ(m->minimum_version, "1.0.0");
  EXPECT_EQ(m->notes.tr, "Düzeltmeler");
  EXPECT_EQ(m->notes.en, "");
  ASSERT_EQ(m->artifacts.size(), 1u);
  EXPECT_EQ(m->artifacts.at("macos-universal").size, 10u);
  EXPECT_EQ(m->artifacts.at("macos-universal").sha256, kSha);
}

TEST(ParseManifest, LaterArtifactEntryReplacesTheEarlier) {
  // The two entries differ in nothing but the file name, which tells below which one survived.
  const auto m = parse_manifest(manifest_text("{\"macos-universal\":" + artifact("old.zip") +
                                              ",\"macos-universal\":" + artifact("new.zip") + "}"));
  ASSERT_TRUE(m.has_value());
  ASSERT_EQ(m->artifacts.size(), 1u);
  EXPECT_EQ(file_name(m->artifacts.at("macos-universal").url), "new.zip");
}

TEST(ParseManifest, RefusesRepeatedMembersEverywhereElse) {
  const std::string one = "{\"macos-universal\":" + artifact("H.zip") + "}";
  // The fourth row nests an object named "artifacts" inside an unknown member: the tolerance for
  // repeated keys belongs to the manifest's own artifacts object, not to the name. The last row
  // repeats a member within a single artifact, which is refused too.
  const std::string cases[] = {
      manifest_text(one, R"(,"sequence":4)"),
      manifest_text(one, R"(,"notes":{"tr":"a","tr":"b"})"),
      manifest_text(one, R"(,"unknown":{"a":1,"a":2})"),
      manifest_text(one, R"(,"unknown":[{"artifacts":{"a":1,"a":2}}])"),
      manifest_text(R"({"macos-universal":{"url":"u","url":"u","size":1,"sha256":"s"}})"),
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parse_manifest(text).error().kind(), ErrorKind::Malformed);
  }
}

TEST(ParseManifest, RefusesMissingMembersAndWrongTypes) {
  const std::string ok = manifest_text("{\"macos-universal\":" + artifact("H.zip") + "}");
  // The unedited text has to parse, otherwise the refusals below would prove nothing about the
  // edits.
  ASSERT_TRUE(parse_manifest(ok).has_value());
  struct Case {
    const char* from;
    const char* to;
  };
  // Removed members take their comma along, so the JSON stays well formed. The large numbers lie
  // one past the range: 4294967296 is 2^32 for schema, and 18446744073709551616 is 2^64 for
  // sequence. A value of 1.0 is refused although it equals a whole number.
  const Case cases[] = {
      {R"("schema":1,)", ""},
      {R"("schema":1)", R"("schema":"1")"},
      {R"("schema":1)", R"("schema":1.0)"},
      {R"("schema":1)", R"("schema":4294967296)"},
      {R"("sequence":3)", R"("sequence":-3)"},
      {R"("sequence":3)", R"("sequence":18446744073709551616)"},
      {R"("platform":"macos-universal")", R"("platform":null)"},
      {R"("version":"1.2.3")", R"("version":[1,2,3])"},
      {R"("size":10)", R"("size":"10")"},
      {R"("size":10,)", ""},
  };
  for (const Case& c : cases) {
    std::string text = ok;
    const auto at = text.find(c.from);
    // If a fragment no longer occurs, replace() would throw on npos; this stops with the
    // fragment's text instead.
    ASSERT_NE(at, std::string::npos) << c.from;
    text.replace(at, std::string_view(c.from).size(), c.to);
    SCOPED_TRACE(text);
    EXPECT_EQ(parse_manifest(text).error().kind(), ErrorKind::Malformed);
  }
}

TEST(ParseManifest, RefusesArtifactsThatAreNotAnObjectOfObjects) {
  // The first two rows spoil the container, the last two a single entry in it.
  for (const char* artifacts : {"[]", "null", R"({"macos-universal":[]})", R"({"macos-universal":"u"})"}) {
    SCOPED_TRACE(artifacts);
    EXPECT_EQ(parse_manifest(manifest_text(artifacts)).error().kind(), ErrorKind::Malformed);
  }
}

TEST(ParseManifest, AcceptsTheLargestIntegers) {
  std::string text = manifest_text("{\"macos-universal\":" + artifact("H.zip") + "}");
  // The 12 is the length of "sequence":3 with its quotes. The new value is 2^64 - 1, which a
  // detour through double would round up to 2^64.
  text.replace(text.find(R"("sequence":3)"), 12, R"("sequence":18446744073709551615)");
  const auto m = parse_manifest(text);
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->sequence, 18446744073709551615u);
}

TEST(ParseManifest, RefusesInvalidUtf8) {
  // The byte C3 opens a two-byte UTF-8 sequence, but a quote follows where the continuation byte
  // belongs.
  EXPECT_FALSE(parse_manifest(manifest_text("{}", ",\"notes\":{\"tr\":\"\xC3\"}")).has_value());
}

}  // namespace
}  // namespace halvo::update
