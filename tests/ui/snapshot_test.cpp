/*
 * Checks how the application's state becomes the snapshot the home page is drawn from. A harness
 * makes the state, the tests change it through its own calls, and each then takes a new snapshot,
 * because one taken earlier does not follow later changes.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agent/ui/home.h"
#include "input/event_backend.h"
#include "state/state_harness.h"

namespace halvo::ui {
namespace {

TEST(Snapshot, ReadsDevicesSessionAndSwitchFromTheState) {
  testutil::StateHarness harness;
  auto state = harness.make();
  // An ASSERT returns from the function it stands in, which must return void; a failure here
  // leaves the lambda and not the test.
  state->with_store([](trust::PairStore& store) {
    ASSERT_TRUE(store.remember("b", "", "token-b").has_value());
    ASSERT_TRUE(store.remember("a", "Pixel", "token-a").has_value());
  });
  auto claim = state->claim("a");
  ASSERT_TRUE(claim.has_value());

  auto snap = snapshot(*state, false, updater::View{});
  // The device remembered with an empty name gets the name Telefon in its row, so the page has
  // something to show.
  EXPECT_THAT(snap.paired, ::testing::ElementsAre(DeviceRow{"b", "Telefon"}, DeviceRow{"a", "Pixel"}));
  EXPECT_EQ(snap.connected_id, "a");
  EXPECT_TRUE(snap.connection_open);
  EXPECT_FALSE(snap.accessibility_trusted);
  EXPECT_FALSE(snap.computer_name.empty());
  EXPECT_TRUE(snap.update.has_value());

  // The lighter snapshot agrees on devices and session but leaves the computer's name empty, so it
  // cannot stand in for the full one when a whole page is drawn.
  const auto status = status_snapshot(*state, false);
  EXPECT_EQ(status.paired, snap.paired);
  EXPECT_EQ(status.connected_id, snap.connected_id);
  EXPECT_TRUE(status.computer_name.empty());

  // Turning the switch off also ends the session: the connected id is gone although the claim is
  // still in scope.
  state->set_connections_switch(false);
  snap = snapshot(*state, true, std::nullopt);
  EXPECT_FALSE(snap.connection_open);
  EXPECT_EQ(snap.connected_id, std::nullopt);
  EXPECT_FALSE(snap.update.has_value());
}

// Two computers with one name: the second is found under the alternative its announcement took, and
// its window must say so, or the user cannot tell which entry on the phone is this computer.
TEST(Snapshot, NamesTheComputerAsDiscoveryShowsItWhenItTookAnAlternativeName) {
  testutil::StateHarness harness;
  auto state = harness.make();
  // The system's name differs between machines, so it is read before anything is announced and
  // serves as the expected value.
  const std::string system = snapshot(*state, false, std::nullopt).computer_name;
  struct Case {
    const char* what;
    std::optional<state::AppState::AnnouncedName> announced;
    std::string shown;
  };
  // The flag tells whether the announced name is an alternative. Without it the system's name is
  // shown, even though the announced text may differ from it.
  const Case cases[] = {
      {"not announced yet", std::nullopt, system},
      {"under its own name", state::AppState::AnnouncedName{"Halvo-vm", false}, system},
      {"under an alternative", state::AppState::AnnouncedName{"Halvo-vm #2", true}, "Halvo-vm #2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The rows share one state and nothing clears an announced name, so the row without one has to
    // come first.
    if (c.announced) state->set_announced_name(*c.announced);
    EXPECT_EQ(state->announced_name(), c.announced);
    EXPECT_EQ(snapshot(*state, false, std::nullopt).computer_name, c.shown);
  }
}

// The page learns from the backend's warnings whether the desktop asks consent at every connection.
TEST(Snapshot, TellsWhetherTheDesktopAsksConsentAtEveryConnection) {
  testutil::StateHarness harness;
  auto state = harness.make();
  EXPECT_FALSE(snapshot(*state, true, std::nullopt).consent_each_start);
  harness.backend->set_warnings({std::string(input::consent_warning())});
  EXPECT_TRUE(snapshot(*state, true, std::nullopt).consent_each_start);
  // A warning of another kind replaces the consent warning and turns the flag back off, so the
  // flag depends on that particular text and not on there being any warning.
  harness.backend->set_warnings({"başka bir uyarı"});
  EXPECT_FALSE(snapshot(*state, true, std::nullopt).consent_each_start);
}

}  // namespace
}  // namespace halvo::ui
