#include "input/latency_activity.h"

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <thread>

#include "input/linux/scheduler_slice.h"

namespace halvo::input {
namespace {

unsigned long slack() { return static_cast<unsigned long>(prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0)); }

std::uint64_t slice() { return scheduler_slice(0).value_or(0); }

constexpr std::uint64_t kStartingSlice = 1'500'000;

// A known starting point that differs from both the activity's values and the kernel defaults. A
// kernel without a slice per thread keeps its own, and then only the slack is checked.
class LatencyActivityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    slack_before_ = slack();
    slice_before_ = slice();
    ASSERT_EQ(prctl(PR_SET_TIMERSLACK, 123456UL, 0, 0, 0), 0);
    slices_ = set_scheduler_slice(0, kStartingSlice) && slice() == kStartingSlice;
  }
  void TearDown() override {
    prctl(PR_SET_TIMERSLACK, slack_before_, 0, 0, 0);
    set_scheduler_slice(0, slice_before_);
  }

  void expect_short() const {
    EXPECT_EQ(slack(), 1u);
    if (slices_) {
      EXPECT_EQ(slice(), kShortestSliceNs);
    }
  }
  void expect_as_before() const {
    EXPECT_EQ(slack(), 123456u);
    if (slices_) {
      EXPECT_EQ(slice(), kStartingSlice);
    }
  }

 private:
  unsigned long slack_before_ = 0;
  std::uint64_t slice_before_ = 0;
  bool slices_ = false;
};

TEST_F(LatencyActivityTest, ShortensSlackAndSliceWhileActiveAndRestoresThem) {
  {
    std::optional<LatencyActivity> activity = LatencyActivity::begin();
    ASSERT_TRUE(activity.has_value());
    expect_short();
  }
  expect_as_before();
}

TEST_F(LatencyActivityTest, MovedActivityEndsOnlyWhenItsLastHolderGoesAway) {
  std::optional<LatencyActivity> moved;
  {
    std::optional<LatencyActivity> activity = LatencyActivity::begin();
    ASSERT_TRUE(activity.has_value());
    moved.emplace(std::move(*activity));
  }  // the moved-from shell ends nothing
  expect_short();
  moved.reset();
  expect_as_before();
}

// The connection task that holds the activity may resume on another worker thread before it drops it.
TEST_F(LatencyActivityTest, EndedOnAnotherThreadRestoresTheThreadThatBeganIt) {
  if (geteuid() != 0) GTEST_SKIP() << "restoring another thread's slack needs CAP_SYS_NICE";
  std::optional<LatencyActivity> activity = LatencyActivity::begin();
  ASSERT_TRUE(activity.has_value());
  std::thread([&] {
    const unsigned long own_slack = slack();
    const std::uint64_t own_slice = slice();
    activity.reset();
    EXPECT_EQ(slack(), own_slack);
    EXPECT_EQ(slice(), own_slice);
  }).join();
  expect_as_before();
}

// A phone reconnecting onto the worker that served it: the old connection's activity ends after
// the new one began, in either order.
TEST_F(LatencyActivityTest, NestedActivitiesKeepTheShortValuesUntilTheLastEnds) {
  for (const bool first_ends_first : {true, false}) {
    SCOPED_TRACE(first_ends_first ? "first ends first" : "last ends first");
    std::optional<LatencyActivity> first = LatencyActivity::begin();
    std::optional<LatencyActivity> second = LatencyActivity::begin();
    ASSERT_TRUE(first.has_value() && second.has_value());
    (first_ends_first ? first : second).reset();
    expect_short();
    (first_ends_first ? second : first).reset();
    expect_as_before();
  }
}

// The kernel sets the nice value along with the slice: a thread that runs kinder keeps running so.
// On a thread of its own, since a thread that is kinder may not become less kind again.
TEST(SchedulerSlice, ChangesTheSliceAlone) {
  bool sliced = false;
  int nice_after = 0;
  std::thread([&] {
    ASSERT_EQ(setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 7), 0);
    sliced = set_scheduler_slice(0, 200'000) && slice() == 200'000;
    nice_after = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
  }).join();
  if (!sliced) GTEST_SKIP() << "this kernel keeps its own slice";
  EXPECT_EQ(nice_after, 7);
}

}  // namespace
}  // namespace halvo::input
