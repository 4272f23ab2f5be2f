/*
 * Runs data_dir_for over a table of environments and compares the folder it picks: an absolute
 * XDG_DATA_HOME first, then HOME, then the account's home, the last two with .local/share added.
 */
#include "agent/app/data_dir.h"

#include <gtest/gtest.h>

namespace halvo::app {
namespace {

TEST(DataDir, FollowsTheXdgRulesWithTheFixedName) {
  using std::nullopt;
  struct Case {
    const char* name;
    // Filled by position: XDG_DATA_HOME, HOME, the account's home; nullopt means unset, tested
    // apart from an empty string.
    DirEnvironment env;
    // nullopt when no value is usable: with {"data", "", ""} the relative path is skipped and both
    // homes are empty.
    std::optional<std::filesystem::path> expected;
  } cases[] = {
      {"absolute XDG_DATA_HOME", {"/x/data", "/home/u", nullopt}, "/x/data/com.Halvo.Halvo"},
      {"XDG_DATA_HOME needs no home", {"/x/data", nullopt, nullopt}, "/x/data/com.Halvo.Halvo"},
      {"relative XDG_DATA_HOME is ignored", {"data", "/home/u", nullopt}, "/home/u/.local/share/com.Halvo.Halvo"},
      {"empty XDG_DATA_HOME is ignored", {"", "/home/u", nullopt}, "/home/u/.local/share/com.Halvo.Halvo"},
      {"HOME before the account", {nullopt, "/home/u", "/home/acct"}, "/home/u/.local/share/com.Halvo.Halvo"},
      {"empty HOME falls back to the account", {nullopt, "", "/home/acct"}, "/home/acct/.local/share/com.Halvo.Halvo"},
      {"no HOME falls back to the account",
       {nullopt, nullopt, "/home/acct"},
       "/home/acct/.local/share/com.Halvo.Halvo"},
      {"no home at all", {nullopt, nullopt, nullopt}, nullopt},
      {"relative XDG and no home", {"data", "", ""}, nullopt},
  };
  for (const auto& c : cases) {
    // Every row fails at the same EXPECT_EQ, so the trace tells which one.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(data_dir_for(c.env), c.expected);
  }
}

}  // namespace
}  // namespace halvo::app
