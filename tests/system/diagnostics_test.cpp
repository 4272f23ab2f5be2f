#include "agent/system/diagnostics.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "core/json.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace halvo::diagnostics {
namespace {

using testing::read_text;

using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Time moved by the test; the writer thread's sleeps last until the test has moved time far enough.
class ManualClock {
 public:
  TimePoint now() const {
    std::lock_guard lock(mutex_);
    return now_;
  }
  void advance(std::chrono::nanoseconds d) {
    std::lock_guard lock(mutex_);
    now_ += d;
    moved_.notify_all();
  }
  void sleep(milliseconds d) {
    std::unique_lock lock(mutex_);
    const TimePoint until = now_ + d;
    moved_.wait(lock, [&] { return now_ >= until; });
  }

  // The clock is shared with the writer thread, which may outlive the test on a failure.
  static CaptureClock capture_clock(const std::shared_ptr<ManualClock>& clock) {
    return CaptureClock{[clock] { return clock->now(); }, [clock](milliseconds d) { clock->sleep(d); }};
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable moved_;
  TimePoint now_{std::chrono::hours(3)};
};

// Waits for the writer thread's report, moving time on meanwhile: the writer's sleeps are measured
// from whenever its thread got to them. The real-time bound only keeps a broken writer from hanging.
bool wait_for(const std::filesystem::path& path, ManualClock& clock) {
  for (int i = 0; i < 1000 && !std::filesystem::exists(path); ++i) {
    std::this_thread::sleep_for(milliseconds(10));
    clock.advance(milliseconds(50));
  }
  return std::filesystem::exists(path);
}

TEST(Diagnostics, WithoutMarkerNothingIsArmed) {
  halvo::testing::TempDir dir;
  auto diagnostics = std::make_shared<Diagnostics>();
  diagnostics->init(dir.path());
  EXPECT_FALSE(diagnostics->capture_active());
  diagnostics->frame(TimePoint{}, TimePoint{});
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "input-timing.json"));
}

struct Expected {
  std::vector<Micros> decode, dispatch, backend, permission;
};

// Twenty seconds of frames every 4 ms (5,000 frames) with a backend and a permission sample on every
// tenth frame; returns what the report should hold: the first 4,096 frames' and samples' values.
Expected drive_twenty_seconds(Diagnostics& diagnostics, ManualClock& clock) {
  Expected expected;
  std::size_t frames = 0;
  for (int i = 0; i < 5000; ++i) {
    const TimePoint arrival = clock.now();
    diagnostics.begin_frame(arrival);
    const Micros decode = 50 + static_cast<Micros>(i % 97);
    clock.advance(microseconds(decode));
    const TimePoint decoded = clock.now();
    if (i % 10 == 0) {
      const std::optional<TimePoint> start = diagnostics.capture_active() ? std::optional(clock.now()) : std::nullopt;
      clock.advance(microseconds(7 + i % 13));
      diagnostics.backend(start);
      diagnostics.permission(start);
      expected.backend.push_back(7 + static_cast<Micros>(i % 13));
      expected.permission.push_back(7 + static_cast<Micros>(i % 13));
    }
    const Micros dispatch = 20 + static_cast<Micros>(i % 31);
    clock.advance(microseconds(dispatch));
    diagnostics.frame(arrival, decoded);
    if (frames++ < kMaxEntries) {
      expected.decode.push_back(decode);
      expected.dispatch.push_back(dispatch + (i % 10 == 0 ? 7 + static_cast<Micros>(i % 13) : 0));
    }
    clock.advance(milliseconds(4) - (clock.now() - arrival));
  }
  return expected;
}

core::Json timing(const std::vector<Micros>& samples) {
  const Timing t = summarize(samples);
  return core::Json{{"count", t.count}, {"mean_us", t.mean_us}, {"p95_us", t.p95_us}, {"max_us", t.max_us}};
}

TEST(Diagnostics, MarkerArmsOneCaptureThatWritesTheReport) {
  halvo::testing::TempDir dir;
  const auto marker = dir.path() / "input-diagnostics-once";
  std::ofstream(marker) << "any content";
  auto clock = std::make_shared<ManualClock>();
  auto diagnostics = std::make_shared<Diagnostics>();
  diagnostics->init(dir.path(), ManualClock::capture_clock(clock));
  EXPECT_FALSE(std::filesystem::exists(marker));
  ASSERT_TRUE(diagnostics->capture_active());

  const TimePoint before = clock->now();
  clock->advance(microseconds(9));
  diagnostics->backend(before);  // before the first frame: dropped

  const Expected expected = drive_twenty_seconds(*diagnostics, *clock);
  ASSERT_TRUE(wait_for(dir.path() / "input-timing.json", *clock));
  EXPECT_FALSE(diagnostics->capture_active());

  auto report = core::parse_json(read_text(dir.path() / "input-timing.json"));
  ASSERT_TRUE(report.has_value());
  std::vector<std::string> members;
  for (const auto& item : report->items()) members.push_back(item.key());
  EXPECT_EQ(members, (std::vector<std::string>{"schema", "capture_seconds", "note", "frames", "receive_to_decode",
                                               "dispatch", "relative_pointer_backend", "loop_permission_check"}));
  EXPECT_EQ((*report)["capture_seconds"], 20);
  ASSERT_EQ((*report)["frames"].size(), kMaxEntries);
  EXPECT_EQ((*report)["frames"][1]["at_us"], 4000);
  EXPECT_EQ((*report)["receive_to_decode"], timing(expected.decode));
  EXPECT_EQ((*report)["dispatch"], timing(expected.dispatch));
  EXPECT_EQ((*report)["relative_pointer_backend"], timing(expected.backend));
  EXPECT_EQ((*report)["loop_permission_check"], timing(expected.permission));

  // One capture per start: a new marker waits for the next start.
  std::ofstream(marker) << "";
  diagnostics->init(dir.path(), ManualClock::capture_clock(clock));
  EXPECT_TRUE(std::filesystem::exists(marker));
  EXPECT_FALSE(diagnostics->capture_active());
}

}  // namespace
}  // namespace halvo::diagnostics
