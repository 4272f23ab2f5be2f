/*
 * Checks how a theme setting becomes light or dark, from the setting's name to the desktop's own
 * answer. `ran` builds command results in memory and a fake `RunTool` hands them to `resolved`, so
 * the tests start no process. The two `..._is_dark` checks read one finished result, while the
 * `resolved` tests also record which argument lists were asked for and in what order.
 */
#include <gtest/gtest.h>

#include "agent/settings/settings.h"

namespace halvo::settings {
namespace {

// A command that did start; an empty status means it ended without an exit code. The cases use a
// plain `core::RunResult{}` for a command that could not be started.
core::RunResult ran(std::optional<int> status, std::string output) {
  core::RunResult r;
  r.started = true;
  r.exit_status = status;
  r.output = std::move(output);
  return r;
}

TEST(Theme, NamesAreExactLowerCase) {
  for (const Theme t : {Theme::System, Theme::Dark, Theme::Light}) {
    EXPECT_EQ(parse_theme(theme_name(t)), t);
  }
  EXPECT_EQ(theme_name(Theme::System), "system");
  EXPECT_EQ(theme_name(Theme::Dark), "dark");
  EXPECT_EQ(theme_name(Theme::Light), "light");
  // Parsing neither trims nor folds case, and an empty name is refused instead of becoming
  // `System`.
  for (const std::string_view bad : {"Dark", "LIGHT", " dark", "dark ", "", "auto"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parse_theme(bad));
  }
}

TEST(InterfaceStyleIsDark, OnlyASuccessfulDark) {
  struct Case {
    core::RunResult result;
    bool dark;
  };
  // Whitespace around the word is dropped, but the word must match whole and in case. The right
  // word with status 1 or with no status is still not dark.
  const Case cases[] = {
      {ran(0, "Dark\n"), true},
      {ran(0, "  Dark \t\r\n"), true},
      {ran(0, "dark\n"), false},
      {ran(0, "Darker\n"), false},
      {ran(0, ""), false},
      {ran(1, "Dark\n"), false},
      {ran(std::nullopt, "Dark\n"), false},
      {core::RunResult{}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.result.output << " / " << c.result.exit_status.value_or(-1));
    EXPECT_EQ(interface_style_is_dark(c.result), c.dark);
  }
}

TEST(ColorSchemeIsDark, OnlyASuccessfulPreferDark) {
  struct Case {
    core::RunResult result;
    bool dark;
  };
  // The single quotes are part of the match, so a bare `prefer-dark` is refused.
  const Case cases[] = {
      {ran(0, "'prefer-dark'\n"), true}, {ran(0, "'prefer-light'\n"), false}, {ran(0, "'default'\n"), false},
      {ran(0, "prefer-dark\n"), false},  {ran(1, "'prefer-dark'\n"), false},  {core::RunResult{}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.result.output);
    EXPECT_EQ(color_scheme_is_dark(c.result), c.dark);
  }
}

using Argv = std::vector<std::string>;
const Argv kDefaults{"defaults", "read", "-g", "AppleInterfaceStyle"};
const Argv kGsettings{"gsettings", "get", "org.gnome.desktop.interface", "color-scheme"};

TEST(Resolved, SystemAsksTheDesktopEveryTime) {
  struct Case {
    const char* name;
    core::RunResult defaults;
    core::RunResult gsettings;
    Theme expected;
    std::vector<Argv> calls;
  };
  // In the second row `defaults` ran and failed, which already means light, so `gsettings` is not
  // asked although it would say dark. It is asked only when `defaults` did not start.
  const Case cases[] = {
      {"dark mode", ran(0, "Dark\n"), {}, Theme::Dark, {kDefaults}},
      {"light mode: the preference is absent", ran(1, ""), ran(0, "'prefer-dark'\n"), Theme::Light, {kDefaults}},
      {"no preference command, desktop prefers dark",
       {},
       ran(0, "'prefer-dark'\n"),
       Theme::Dark,
       {kDefaults, kGsettings}},
      {"no preference command, desktop default", {}, ran(0, "'default'\n"), Theme::Light, {kDefaults, kGsettings}},
      {"neither command", {}, {}, Theme::Light, {kDefaults, kGsettings}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (int round = 0; round < 2; ++round) {  // no cache: the same questions again
      std::vector<Argv> calls;
      const RunTool run = [&](const Argv& argv, const core::RunOptions&) {
        calls.push_back(argv);
        return argv == kDefaults ? c.defaults : c.gsettings;
      };
      EXPECT_EQ(resolved(Theme::System, run), c.expected);
      EXPECT_EQ(calls, c.calls);
    }
  }
}

TEST(Resolved, ExplicitThemesRunNothing) {
  int calls = 0;
  const RunTool run = [&](const Argv&, const core::RunOptions&) {
    ++calls;
    // Answers dark, so a `Light` that consulted the tool would come out wrong as well as raise the
    // count.
    return ran(0, "Dark");
  };
  EXPECT_EQ(resolved(Theme::Light, run), Theme::Light);
  EXPECT_EQ(resolved(Theme::Dark, run), Theme::Dark);
  EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace halvo::settings
