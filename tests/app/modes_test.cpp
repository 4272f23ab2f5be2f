/*
 * Tables of command lines and environment values fix how the program chooses its mode, reads its
 * restart flags and decides about the tray. Mode choice depends on the first argument alone, while
 * the restart flags count at whatever position they stand. Both match the whole string, case
 * included, so "--update-helper=1" and "--AFTER-UPDATE" match nothing.
 */
#include "agent/app/modes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace halvo::app {
namespace {

using Args = std::vector<std::string>;

TEST(SelectMode, OnlyTheExactFirstArgumentSwitchesMode) {
  struct Case {
    Args args;
    Mode mode;
  } cases[] = {
      {{}, Mode::Agent},
      {{"--update-self-test"}, Mode::UpdateSelfTest},
      {{"--update-helper"}, Mode::UpdateHelper},
      {{"--update-helper", "--after-update"}, Mode::UpdateHelper},
      {{"--background", "--update-helper"}, Mode::Agent},
      {{"--after-update", "--update-self-test"}, Mode::Agent},
      {{"--Update-Helper"}, Mode::Agent},
      {{"--update-helper=1"}, Mode::Agent},
      {{"update-self-test"}, Mode::Agent},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args.front());
    EXPECT_EQ(select_mode(c.args), c.mode);
  }
}

// `restart` is the wider flag: --after-update sets both fields, --moved-from sets `restart` alone.
// Only `restart` feeds lock_wait, so {"--update-helper", "--moved-from"} gives 15000 ms with
// after_update still false.
TEST(StartFlags, RestartFlagsAnywhereSelectTheLongLockWait) {
  struct Case {
    Args args;
    bool after_update;
    bool restart;
  } cases[] = {
      {{}, false, false},
      {{"--background"}, false, false},
      {{"--after-update"}, true, true},
      {{"--background", "--after-update"}, true, true},
      {{"--moved-from"}, false, true},
      {{"--moved-from", "/some/old/place"}, false, true},
      {{"--after-update=yes"}, false, false},
      {{"--AFTER-UPDATE"}, false, false},
      {{"--update-helper", "--moved-from"}, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const StartFlags flags = start_flags(c.args);
    EXPECT_EQ(flags.after_update, c.after_update);
    EXPECT_EQ(flags.restart, c.restart);
    EXPECT_EQ(lock_wait(flags), c.restart ? std::chrono::milliseconds(15000) : std::chrono::milliseconds(0));
  }
}

// Presence decides, not meaning: "0" and "" ask for no tray just as "1" does. A value that is not
// well-formed UTF-8 gives the same answer as an unset one.
TEST(NoTrayRequested, AnyValidUnicodeValueCountsEvenEmpty) {
  struct Case {
    const char* value;
    bool requested;
  } cases[] = {
      {nullptr, false},
      {"", true},
      {"1", true},
      {"0", true},
      {"evet ç ğ ş 😀", true},
      {"\xff", false},
      {"a\xc3", false},             // truncated sequence
      {"\xc0\xaf", false},          // overlong form
      {"\xed\xa0\x80", false},      // surrogate
      {"\xf4\x90\x80\x80", false},  // above U+10FFFF
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value == nullptr ? "(unset)" : c.value);
    EXPECT_EQ(no_tray_requested(c.value), c.requested);
  }
}

}  // namespace
}  // namespace halvo::app
