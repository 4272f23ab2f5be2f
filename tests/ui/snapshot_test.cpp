#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agent/ui/home.h"
#include "state/state_harness.h"

namespace halvo::ui {
namespace {

TEST(Snapshot, ReadsDevicesSessionAndSwitchFromTheState) {
  testutil::StateHarness harness;
  auto state = harness.make();
  state->with_store([](store::PairStore& store) {
    ASSERT_TRUE(store.remember("b", "", "token-b").has_value());
    ASSERT_TRUE(store.remember("a", "Pixel", "token-a").has_value());
  });
  auto claim = state->claim("a");
  ASSERT_TRUE(claim.has_value());

  auto snap = snapshot(*state, false, updater::View{});
  EXPECT_THAT(snap.paired, ::testing::ElementsAre(DeviceRow{"b", "Telefon"}, DeviceRow{"a", "Pixel"}));
  EXPECT_EQ(snap.connected_id, "a");
  EXPECT_TRUE(snap.connection_open);
  EXPECT_FALSE(snap.accessibility_trusted);
  EXPECT_FALSE(snap.computer_name.empty());
  EXPECT_TRUE(snap.update.has_value());

  const auto status = status_snapshot(*state, false);
  EXPECT_EQ(status.paired, snap.paired);
  EXPECT_EQ(status.connected_id, snap.connected_id);
  EXPECT_TRUE(status.computer_name.empty());

  state->set_connections_switch(false);
  snap = snapshot(*state, true, std::nullopt);
  EXPECT_FALSE(snap.connection_open);
  EXPECT_EQ(snap.connected_id, std::nullopt);
  EXPECT_FALSE(snap.update.has_value());
}

}  // namespace
}  // namespace halvo::ui
