// The one-time accessibility prompt as the main window first opens.

#include "agent/app/interface.h"

#include <gtest/gtest.h>

#include <fstream>

#include "agent/settings/settings.h"
#include "state/state_harness.h"

namespace halvo::app {
namespace {

namespace fs = std::filesystem;

// The answer depends on both flags, but the one chance is used up either way: when input already
// works nothing is shown, yet the prompt still counts as asked.
TEST(InitialAccessibility, AsksOnceAndShowsOnlyWhenInputCannotBeInjected) {
  const struct {
    const char* name;
    bool asked_before;
    bool trusted;
    bool shows;
  } cases[] = {
      {"first time, no input", false, false, true},
      {"first time, input works", false, true, false},
      {"asked before, no input", true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testutil::StateHarness harness;
    auto state = harness.make();
    settings::Settings before = state->settings();
    before.accessibility_prompt_asked = c.asked_before;
    state->update_settings(before);

    EXPECT_EQ(request_initial_accessibility(*state, harness.dir(), c.trusted), c.shows);
    EXPECT_TRUE(state->settings().accessibility_prompt_asked);
    // `update_settings` changed the state without writing the file. A first request saves the
    // flag, so it loads as true; an already asked one returns without saving, so the file still
    // gives false.
    EXPECT_EQ(settings::Settings::load(harness.dir()).accessibility_prompt_asked, !c.asked_before);
    EXPECT_FALSE(request_initial_accessibility(*state, harness.dir(), c.trusted)) << "never a second time";
  }
}

TEST(InitialAccessibility, IsNotRepeatedWhenTheSettingsCannotBeSaved) {
  testutil::StateHarness harness;
  auto state = harness.make();
  // The path runs through a regular file, so the directory cannot be created and the save fails.
  const fs::path blocked = harness.dir() / "a file" / "dir";
  std::ofstream(harness.dir() / "a file") << "not a directory";
  EXPECT_TRUE(request_initial_accessibility(*state, blocked, false));
  // Nothing reached the disk, so this refusal rests on the flag kept in `state`.
  EXPECT_FALSE(request_initial_accessibility(*state, blocked, false));
}

}  // namespace
}  // namespace halvo::app
