#include "agent/l10n/system_language.h"

#include <gtest/gtest.h>

#include "agent/l10n/l10n.h"

namespace halvo::l10n {
namespace {

// The answer has three states: true and false are final, while nullopt leaves the question to the
// system. A variable that is not exactly "tr" or "en", such as "tr-TR", counts as unset and is not
// taken as a no.
TEST(ExplicitTurkish, ChoiceThenVariableThenSystem) {
  struct Case {
    std::uint8_t language;
    std::optional<std::string_view> variable;
    std::optional<bool> expected;
  };
  const Case cases[] = {
      {kTurkish, "en", true},
      {kEnglish, "tr", false},
      {kEnglish, std::nullopt, false},
      {kAutomatic, "tr", true},
      {kAutomatic, "en", false},
      {kAutomatic, "TR", std::nullopt},
      {kAutomatic, "tr-TR", std::nullopt},
      {kAutomatic, "", std::nullopt},
      {kAutomatic, std::nullopt, std::nullopt},
      {7, std::nullopt, std::nullopt},  // an unknown byte behaves as automatic
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.language) << " / " << c.variable.value_or("<unset>"));
    EXPECT_EQ(explicit_turkish(c.language, c.variable), c.expected);
  }
}

// The first run must be "tr" alone or start with "tr-", in lower case; later entries cannot change
// the answer. In "(1, tr)" the digit is passed over and "tr" decides. The underscore does not end
// a run, or "tr_TR" would be read as "tr" and give true.
TEST(FirstLanguageRunIsTurkish, DecidesOnTheFirstRunAlone) {
  struct Case {
    std::string_view output;
    bool turkish;
  };
  const Case cases[] = {
      {"(\n    \"tr-TR\",\n    \"en-US\"\n)\n", true},
      {"(\n    \"en-US\",\n    \"tr-TR\"\n)\n", false},
      {"(\n    tr\n)\n", true},
      {"(\"trk\")", false},
      {"(\"tr_TR\")", false},
      {"(\"tr_TR\", \"tr-TR\")", false},
      {"(\"t\")", false},
      {"(\"tr-\")", true},
      {"(\"TR-tr\")", false},
      {"(\"en\")", false},
      {"(\"tr-TR@calendar=gregorian\")", true},
      {"(1, tr)", true},
      {"()", false},
      {"", false},
      {"\xff\xfe tr-TR", true},  // invalid bytes only separate runs
      {"(\"\xc3\xa7tr-TR\")", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    EXPECT_EQ(first_language_run_is_turkish(c.output), c.turkish);
  }
}

// Empty, absent and invalid values are skipped, and the first one left decides, even when it is
// not Turkish: "C" before "tr_TR.UTF-8" gives false. Unlike in the command's output, "tr_TR" and
// "tr-TR" both count here.
TEST(LocaleIsTurkish, FirstNonEmptyVariableDecides) {
  struct Case {
    LocaleVars vars;
    bool turkish;
  };
  const Case cases[] = {
      {{"", std::nullopt, "tr_TR.UTF-8"}, true},
      {{std::nullopt, std::nullopt, "tr_TR.UTF-8"}, true},
      {{"C", std::nullopt, "tr_TR.UTF-8"}, false},
      {{"en_US.UTF-8", "tr_TR.UTF-8", "tr_TR.UTF-8"}, false},
      {{std::nullopt, "tr-TR", "en_US.UTF-8"}, true},
      {{"tr", std::nullopt, std::nullopt}, true},
      {{"t", std::nullopt, "tr_TR.UTF-8"}, false},
      {{"trk", std::nullopt, std::nullopt}, false},
      {{"TR_tr", std::nullopt, std::nullopt}, false},
      {{"\xff", std::nullopt, "tr_TR"}, true},  // not valid Unicode: skipped
      {{std::nullopt, std::nullopt, std::nullopt}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.vars.lc_all.value_or("<unset>") << " / "
                                    << c.vars.lc_messages.value_or("<unset>") << " / "
                                    << c.vars.lang.value_or("<unset>"));
    EXPECT_EQ(locale_is_turkish(c.vars), c.turkish);
  }
}

// Describes a command that did start. A status of nullopt means that it ended without an exit
// code, as after a signal; the row for a missing command uses a default RunResult instead.
core::RunResult ran(std::optional<int> status, std::string output) {
  core::RunResult r;
  r.started = true;
  r.exit_status = status;
  r.output = std::move(output);
  return r;
}

// The locale is Turkish in each row, so false can come only from the command. Its output counts
// only after exit status 0: the failed command prints "en-US" too, but the locale wins and the
// result is true.
TEST(ComputeSystemIsTurkish, PreferenceCommandOverridesLocale) {
  struct Case {
    const char* name;
    core::RunResult result;
    bool turkish;
  };
  const Case cases[] = {
      {"preferences say English, locale Turkish", ran(0, "(\n    \"en-US\"\n)"), false},
      {"preferences say Turkish", ran(0, "(\n    \"tr-TR\"\n)"), true},
      {"command failed", ran(1, "(\n    \"en-US\"\n)"), true},
      {"killed by a signal", ran(std::nullopt, ""), true},
      {"command missing", core::RunResult{}, true},
  };
  const LocaleVars turkish_locale{"", std::nullopt, "tr_TR.UTF-8"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::vector<std::string>> calls;
    // Records the arguments and hands back the prepared result in place of a real run.
    const RunTool run = [&](const std::vector<std::string>& argv) {
      calls.push_back(argv);
      return c.result;
    };
    EXPECT_EQ(compute_system_is_turkish(run, turkish_locale), c.turkish);
    // Exactly one call is expected, also after a failure, so there is no second try. The arguments
    // arrive as separate words.
    EXPECT_EQ(calls, (std::vector<std::vector<std::string>>{{"defaults", "read", "-g", "AppleLanguages"}}));
  }
}

}  // namespace
}  // namespace halvo::l10n
