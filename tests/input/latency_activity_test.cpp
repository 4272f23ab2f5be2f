#include "input/latency_activity.h"

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <thread>

namespace halvo::input {
namespace {

unsigned long slack() { return static_cast<unsigned long>(prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0)); }

// A known starting point that differs from both the activity's value and the kernel default.
class LatencyActivityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    before_ = slack();
    ASSERT_EQ(prctl(PR_SET_TIMERSLACK, 123456UL, 0, 0, 0), 0);
  }
  void TearDown() override { prctl(PR_SET_TIMERSLACK, before_, 0, 0, 0); }

 private:
  unsigned long before_ = 0;
};

TEST_F(LatencyActivityTest, LowersTheSlackWhileActiveAndRestoresIt) {
  {
    std::optional<LatencyActivity> activity = LatencyActivity::begin();
    ASSERT_TRUE(activity.has_value());
    EXPECT_EQ(slack(), 1u);
  }
  EXPECT_EQ(slack(), 123456u);
}

TEST_F(LatencyActivityTest, MovedActivityEndsOnlyWhenItsLastHolderGoesAway) {
  std::optional<LatencyActivity> moved;
  {
    std::optional<LatencyActivity> activity = LatencyActivity::begin();
    ASSERT_TRUE(activity.has_value());
    moved.emplace(std::move(*activity));
  }  // the moved-from shell ends nothing
  EXPECT_EQ(slack(), 1u);
  moved.reset();
  EXPECT_EQ(slack(), 123456u);
}

// The connection task that holds the activity may resume on another worker thread before it drops it.
TEST_F(LatencyActivityTest, EndedOnAnotherThreadRestoresTheThreadThatBeganIt) {
  if (geteuid() != 0) GTEST_SKIP() << "restoring another thread's slack needs CAP_SYS_NICE";
  std::optional<LatencyActivity> activity = LatencyActivity::begin();
  ASSERT_TRUE(activity.has_value());
  unsigned long other_thread_slack = 0;
  std::thread([&] {
    const unsigned long own = slack();
    activity.reset();
    other_thread_slack = slack();
    EXPECT_EQ(other_thread_slack, own);
  }).join();
  EXPECT_EQ(slack(), 123456u);
}

// A phone reconnecting onto the worker that served it: the old connection's activity ends after
// the new one began, in either order.
TEST_F(LatencyActivityTest, NestedActivitiesKeepTheSlackUntilTheLastEnds) {
  for (const bool first_ends_first : {true, false}) {
    SCOPED_TRACE(first_ends_first ? "first ends first" : "last ends first");
    std::optional<LatencyActivity> first = LatencyActivity::begin();
    std::optional<LatencyActivity> second = LatencyActivity::begin();
    ASSERT_TRUE(first.has_value() && second.has_value());
    (first_ends_first ? first : second).reset();
    EXPECT_EQ(slack(), 1u);
    (first_ends_first ? second : first).reset();
    EXPECT_EQ(slack(), 123456u);
  }
}

}  // namespace
}  // namespace halvo::input
