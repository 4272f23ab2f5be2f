/*
 * Fixes by two tables which texts Version::parse accepts and how versions compare. Other forms
 * give nullopt instead of a partial result, and parts compare as numbers, so 1.2.10 is above 1.2.3
 * although it sorts below it as text.
 */
#include "update/version.h"

#include <gtest/gtest.h>

namespace halvo::update {
namespace {

TEST(Version, ParsesOnlyThreePartsOfOneToFiveDigits) {
  struct Case {
    const char* text;
    std::optional<Version> expected;
  };
  // Leading zeros are accepted and dropped, so "01" reads as 1. The limit counts digits: 99999 is
  // the largest part, and 123456 fails for its sixth digit.
  const Case cases[] = {
      {"0.1.12", Version{0, 1, 12}}, {"01.2.3", Version{1, 2, 3}}, {"99999.99999.99999", Version{99999, 99999, 99999}},
      {"1.2", std::nullopt},         {"1.2.3.4", std::nullopt},    {"1.2.3-beta", std::nullopt},
      {"123456.0.0", std::nullopt},  {"v1.2.3", std::nullopt},     {"+1.2.3", std::nullopt},
      {"1..3", std::nullopt},        {"1.2.", std::nullopt},       {".1.2", std::nullopt},
      {" 1.2.3", std::nullopt},      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Version::parse(c.text), c.expected);
  }
}

TEST(Version, OrdersNumericallyByMajorMinorPatch) {
  struct Case {
    Version lower;
    Version higher;
  };
  const Case cases[] = {
      {{9, 9, 9}, {10, 0, 0}},
      {{1, 2, 9}, {1, 3, 0}},
      {{1, 2, 3}, {1, 2, 10}},
      {{0, 99999, 99999}, {1, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lower.to_string() + " < " + c.higher.to_string());
    EXPECT_LT(c.lower, c.higher);
    EXPECT_GT(c.higher, c.lower);
  }
  EXPECT_EQ(*Version::parse("01.02.03"), (Version{1, 2, 3}));
}

}  // namespace
}  // namespace halvo::update
