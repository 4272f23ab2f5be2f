#include "agent/system/input_capture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/json.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace halvo::diagnostics {
namespace {

using testing::read_text;

using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Time that moves only when the test (or the writer's sleep) moves it. Single-threaded use only.
struct VirtualClock {
  TimePoint now{std::chrono::hours(5)};
  CaptureClock capture_clock() {
    return CaptureClock{[this] { return now; }, [this](milliseconds d) { now += d; }};
  }
};

class InputCaptureTest : public ::testing::Test {
 protected:
  InputCaptureTest() { capture.arm(); }

  // One message that arrives now, takes `decode` to decode and `dispatch` to dispatch.
  void message(microseconds decode, microseconds dispatch) {
    const TimePoint arrival = clock.now;
    capture.begin_frame(arrival);
    clock.now += decode;
    const TimePoint decoded = clock.now;
    clock.now += dispatch;
    capture.frame(arrival, decoded);
  }

  VirtualClock clock;
  std::atomic<bool> active{false};
  InputCapture capture{active, clock.capture_clock()};
};

TEST_F(InputCaptureTest, RecordsFramesRelativeToTheFirstArrival) {
  const TimePoint first = clock.now;
  message(microseconds(100), microseconds(30));
  clock.now = first + milliseconds(8);
  message(microseconds(60), microseconds(20));

  const TraceContents taken = capture.finish();
  EXPECT_EQ(taken.frames, (std::vector<Frame>{{0, 100, 30}, {8000, 60, 20}}));
  EXPECT_FALSE(active.load());
}

TEST_F(InputCaptureTest, FrameAfterTheWindowIsNotRecorded) {
  const TimePoint first = clock.now;
  message(microseconds(10), microseconds(10));
  clock.now = first + seconds(20) - microseconds(20);
  message(microseconds(10), microseconds(10));  // recorded exactly at the end of the window
  clock.now = first + seconds(21);
  message(microseconds(10), microseconds(10));
  EXPECT_EQ(capture.finish().frames.size(), 2u);
}

TEST_F(InputCaptureTest, KeepsAtMost4096PerList) {
  for (int i = 0; i < 5000; ++i) {
    message(microseconds(1), microseconds(1));
    const TimePoint start = clock.now;
    clock.now += microseconds(2);
    capture.backend(start);
    capture.permission(start);
  }
  const TraceContents taken = capture.finish();
  EXPECT_EQ(taken.frames.size(), kMaxEntries);
  EXPECT_EQ(taken.backend.size(), kMaxEntries);
  EXPECT_EQ(taken.permission.size(), kMaxEntries);
}

TEST_F(InputCaptureTest, SamplesNeedAStartedWindow) {
  const TimePoint before = clock.now;
  clock.now += microseconds(40);
  capture.backend(before);  // no frame yet: dropped
  capture.permission(before);
  capture.backend(std::nullopt);

  capture.begin_frame(clock.now);  // the window starts with the first frame's arrival
  const TimePoint start = clock.now;
  clock.now += microseconds(25);
  capture.backend(start);
  clock.now += microseconds(15);
  capture.permission(start);

  clock.now = start + seconds(21);
  capture.backend(clock.now - microseconds(5));  // past the window: dropped

  const TraceContents taken = capture.finish();
  EXPECT_EQ(taken.backend, (std::vector<Micros>{25}));
  EXPECT_EQ(taken.permission, (std::vector<Micros>{40}));
  EXPECT_TRUE(taken.frames.empty());
}

TEST_F(InputCaptureTest, NothingIsRecordedWhileInactiveOrWithoutTimes) {
  capture.frame(clock.now, std::nullopt);
  capture.frame(std::nullopt, clock.now);
  capture.begin_frame(std::nullopt);
  active.store(false);
  message(microseconds(10), microseconds(10));
  capture.backend(clock.now);
  active.store(true);
  // Had any of the above set the window's start, this frame would not be at 0.
  clock.now += seconds(3);
  message(microseconds(10), microseconds(10));
  EXPECT_EQ(capture.finish().frames, (std::vector<Frame>{{0, 10, 10}}));
}

TEST_F(InputCaptureTest, WriterEndsTwentySecondsAfterTheFirstFrame) {
  halvo::testing::TempDir dir;
  const TimePoint first = clock.now;
  message(microseconds(10), microseconds(10));
  capture.run_writer(dir.path() / "input-timing.json");

  // The writer polls every 250 ms, so it notices the end of the window within one poll.
  EXPECT_GE(clock.now - first, seconds(20));
  EXPECT_LT(clock.now - first, seconds(20) + milliseconds(250));
  EXPECT_FALSE(active.load());
  auto report = core::parse_json(read_text(dir.path() / "input-timing.json"));
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ((*report)["frames"].size(), 1u);
}

TEST_F(InputCaptureTest, WriterGivesUpAfter180SecondsWithoutInput) {
  halvo::testing::TempDir dir;
  const TimePoint armed = clock.now;
  capture.run_writer(dir.path() / "input-timing.json");

  EXPECT_GE(clock.now - armed, seconds(180));
  EXPECT_LT(clock.now - armed, seconds(180) + milliseconds(250));
  EXPECT_EQ(read_text(dir.path() / "input-timing.json"), report_text(TraceContents{}));
}

}  // namespace
}  // namespace halvo::diagnostics
