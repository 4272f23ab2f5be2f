/*
 * Checks a stricter parser and a custom writer around the JSON library. The parser keeps member
 * order, refuses a name repeated within one object and reports failures as Parse errors that say
 * where or which name. The writer must match the library's own output except for floats marked by
 * json_float, which take the shortest text that restores the same float, and for invalid UTF-8,
 * which is replaced. Several tests therefore use the library's dump as the expected value.
 */
#include "core/json.h"

#include <cmath>
#include <cstdlib>
#include <limits>

#include <gtest/gtest.h>

namespace halvo::core {
namespace {

TEST(ParseJson, AcceptsValidDocumentsAndKeepsMemberOrder) {
  auto doc = parse_json(R"({"zeta": 1, "alpha": [true, null, {"b": "x", "a": -2}], "mid": 0.5})");
  ASSERT_TRUE(doc);
  // Neither list of names is in alphabetical order, so a container that sorts its keys would
  // change this text.
  EXPECT_EQ(doc->dump(), R"({"zeta":1,"alpha":[true,null,{"b":"x","a":-2}],"mid":0.5})");
}

// Names have to be unique within one object only, and they are compared with case.
TEST(ParseJson, AcceptsTheSameNameInDifferentObjects) {
  for (std::string_view text :
       {R"({"a": {"a": 1}})", R"([{"a": 1}, {"a": 2}])", R"({"a": 1, "A": 2})", R"({"x": {"a": 1}, "y": {"a": 1}})"}) {
    SCOPED_TRACE(text);
    EXPECT_TRUE(parse_json(text));
  }
}

TEST(ParseJson, RefusesADuplicatedMemberAtAnyDepth) {
  struct Case {
    std::string_view text, name;
  } cases[] = {
      {R"({"a": 1, "a": 2})", "\"a\""},
      {R"({"a": 1, "b": {"c": 1, "c": 1}})", "\"c\""},
      {R"([1, {"x": [{"k": 1, "k": 2}]}])", "\"k\""},
      {R"({"a": {"a": 1}, "a": 2})", "\"a\""},
      {R"({"port": 1, "theme": "dark", "port": 2})", "\"port\""},
  };
  // In {"a": {"a": 1}, "a": 2} the inner object is legal and the second outer "a" is not, so the
  // outer names must still be known after the inner object has closed.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto doc = parse_json(c.text);
    ASSERT_FALSE(doc);
    EXPECT_TRUE(doc.error().is(ErrorKind::Parse));
    EXPECT_NE(doc.error().text().find(c.name), std::string::npos) << doc.error().text();
  }
}

TEST(ParseJson, RefusesMalformedDocumentsSayingWhere) {
  for (std::string_view text : {"", "{", R"({"a": 1} x)", "[1,]", R"({"a" 1})", "nul", "{'a': 1}"}) {
    SCOPED_TRACE(text);
    auto doc = parse_json(text);
    ASSERT_FALSE(doc);
    EXPECT_TRUE(doc.error().is(ErrorKind::Parse));
    EXPECT_NE(doc.error().text().find("line 1"), std::string::npos) << doc.error().text();
    // The library's own message prefix must not reach the error text.
    EXPECT_EQ(doc.error().text().find("[json.exception"), std::string::npos);
  }
}

TEST(FloatText, WritesTheShortestTextThatReadsBackAsTheSameFloat) {
  struct Case {
    float value;
    std::string_view text;
  } cases[] = {
      {1.0f, "1.0"},
      {1.1f, "1.1"},
      {0.1f, "0.1"},
      {0.5f, "0.5"},
      {-2.0f, "-2.0"},
      {0.0f, "0.0"},
      {-0.0f, "-0.0"},
      {1.5e-7f, "1.5e-07"},
      {1e20f, "1e+20"},
      {3.4028235e38f, "3.4028235e+38"},
      {16777216.0f, "16777216.0"},
      {123.456f, "123.456"},
      {1e-45f, "1e-45"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(float_text(c.value), c.text);
    // This comparison treats -0.0 and 0.0 as equal, so the sign of zero is checked by the text
    // alone.
    EXPECT_EQ(std::strtof(std::string(c.text).c_str(), nullptr), c.value);
  }
}

// JSON has no notation for NaN or infinity.
TEST(FloatText, WritesNonFiniteValuesAsNull) {
  EXPECT_EQ(float_text(std::numeric_limits<float>::quiet_NaN()), "null");
  EXPECT_EQ(float_text(std::numeric_limits<float>::infinity()), "null");
  EXPECT_EQ(float_text(-std::numeric_limits<float>::infinity()), "null");
}

TEST(DumpJson, MatchesTheLibraryLayoutForEveryIndent) {
  // The document mixes cases a writer easily gets wrong: empty containers inside filled ones,
  // escaped and raw characters in a string, and 18446744073709551615, which is 2^64 - 1 and fits
  // neither a signed integer nor a double exactly.
  Json doc = parse_json(R"({"b": {}, "a": [], "n": [1, [2, {"x": null}], {}], "s": "q\"\\\n\t\u0001é",
                           "i": -7, "u": 18446744073709551615, "t": true, "o": {"k": {"k2": [false]}}})")
                 .value();
  // An indent of -1 puts everything on one line, while 0 still breaks lines but adds no spaces.
  for (int indent : {-1, 0, 2, 4}) {
    SCOPED_TRACE(indent);
    EXPECT_EQ(dump_json(doc, indent), doc.dump(indent));
  }
  EXPECT_EQ(dump_json(Json::array()), "[]");
  EXPECT_EQ(dump_json(Json::object()), "{}");
  EXPECT_EQ(dump_json(Json("x")), "\"x\"");
}

TEST(DumpJson, WritesFloatsThroughFloatTextInsideNestedValues) {
  Json doc = Json::object();
  // Stored as an ordinary number, 1.1f would widen to double and print as 1.100000023841858.
  doc["pointer_sensitivity"] = json_float(1.1f);
  doc["nested"] = {{"list", {json_float(0.1f), json_float(1.0f), 3}}, {"empty", Json::array()}};
  doc["big"] = json_float(1e20f);
  // With no indent given, the writer uses two spaces.
  EXPECT_EQ(dump_json(doc), R"({
  "pointer_sensitivity": 1.1,
  "nested": {
    "list": [
      0.1,
      1.0,
      3
    ],
    "empty": []
  },
  "big": 1e+20
})");
  EXPECT_EQ(dump_json(doc, -1), R"({"pointer_sensitivity":1.1,"nested":{"list":[0.1,1.0,3],"empty":[]},"big":1e+20})");
}

TEST(DumpJson, WritesOtherDoublesAsTheLibraryDoes) {
  // 1.0000000000000002 is the next double after 1, so treating each number as a float would print
  // it as 1.0.
  for (double d : {0.1, 1.0000000000000002, 1e300, -3.3}) {
    SCOPED_TRACE(d);
    EXPECT_EQ(dump_json(Json(d)), Json(d).dump());
  }
  EXPECT_EQ(dump_json(Json(std::nan(""))), "null");
}

TEST(DumpJson, ReplacesInvalidUtf8InsteadOfThrowing) {
  // The byte ff cannot occur in UTF-8 and becomes U+FFFD, the bytes ef bf bd. The literal is split
  // because a hex escape would otherwise take the b as another digit.
  Json doc = {{"name", std::string("a\xff"
                                   "b")}};
  EXPECT_EQ(dump_json(doc, -1),
            "{\"name\":\"a\xef\xbf\xbd"
            "b\"}");
}

TEST(DumpJson, ParsedFloatsReadBackAsTheSameFloats) {
  Json doc = {{"x", json_float(0.3f)}, {"y", json_float(-123.456f)}};
  Json back = parse_json(dump_json(doc)).value();
  // The text 0.3 is parsed as a double and narrowed on reading, which must land on the original
  // float.
  EXPECT_EQ(back["x"].get<float>(), 0.3f);
  EXPECT_EQ(back["y"].get<float>(), -123.456f);
}

}  // namespace
}  // namespace halvo::core
