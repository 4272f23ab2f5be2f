// The pinch gesture: began, changed steps, and the watcher thread that ends it. The watcher polls on
// real time but reads the test's clock, so these tests move the clock and wait for the event
// without asserting on how long anything took.
#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fakes/recording_event_sink.h"
#include "input/event_backend.h"
#include "input/manual_clock.h"

namespace halvo::input {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Sink = fakes::RecordingEventSink;

class EventBackendPinchTest : public ::testing::Test {
 protected:
  void magnify(float v) { backend_.apply(command::Magnify{v}); }

  std::vector<PinchEvent> pinches() const { return sink_->events<PinchEvent>(); }

  bool wait_for_pinches(std::size_t count) const {
    return sink_->wait_until([&](const std::vector<Sink::Posted>& posted) {
      std::size_t n = 0;
      for (const auto& p : posted) n += std::holds_alternative<PinchEvent>(p.event) ? 1 : 0;
      return n >= count;
    });
  }

  std::shared_ptr<Sink> sink_ = std::make_shared<Sink>();
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
  EventBackend backend_{sink_, [c = clock_] { return c->now(); }};
};

TEST_F(EventBackendPinchTest, GestureBeginsChangesAndEndsAfterTheLastStep) {
  magnify(2.0f);
  magnify(-0.12f);
  clock_->advance(150ms);
  magnify(-3.0f);
  // Until the clock is 180 ms past the last step the gesture stays open, whatever real time passes.
  clock_->advance(179ms);
  std::this_thread::sleep_for(kPinchPoll * 3);
  EXPECT_THAT(pinches(),
              ElementsAre(PinchEvent{pinch_phase::kBegan, 0.0}, PinchEvent{pinch_phase::kChanged, 1.0},
                          PinchEvent{pinch_phase::kChanged, double(-0.12f)}, PinchEvent{pinch_phase::kChanged, -1.0}));
  clock_->advance(1ms);
  ASSERT_TRUE(wait_for_pinches(5));
  const auto posted = sink_->posted();
  EXPECT_EQ(std::get<PinchEvent>(posted.back().event), (PinchEvent{pinch_phase::kEnded, 0.0}));
  // The watcher posts with a source of its own.
  EXPECT_NE(posted.back().source, posted.front().source);

  // The next step starts a new gesture.
  magnify(0.5f);
  const auto after = pinches();
  ASSERT_EQ(after.size(), 7u);
  EXPECT_EQ(after[5], (PinchEvent{pinch_phase::kBegan, 0.0}));
  EXPECT_EQ(after[6], (PinchEvent{pinch_phase::kChanged, 0.5}));
}

TEST_F(EventBackendPinchTest, IgnoresZeroAndNonFiniteSteps) {
  magnify(0.0f);
  magnify(std::numeric_limits<float>::quiet_NaN());
  magnify(std::numeric_limits<float>::infinity());
  EXPECT_THAT(sink_->posted(), IsEmpty());
}

TEST_F(EventBackendPinchTest, ReleaseAllEndsTheGestureOnceAndTheWatcherStops) {
  magnify(0.3f);
  backend_.release_all();
  clock_->advance(1s);
  std::this_thread::sleep_for(kPinchPoll * 3);
  EXPECT_THAT(pinches(),
              ElementsAre(PinchEvent{pinch_phase::kBegan, 0.0}, PinchEvent{pinch_phase::kChanged, double(0.3f)},
                          PinchEvent{pinch_phase::kEnded, 0.0}));
}

TEST(EventBackendPinchRealClockTest, EndsOnItsOwnWithTheSteadyClock) {
  auto sink = std::make_shared<Sink>();
  EventBackend backend(sink);
  const auto start = std::chrono::steady_clock::now();
  backend.apply(command::Magnify{0.2f});
  ASSERT_TRUE(sink->wait_until([](const std::vector<Sink::Posted>& posted) { return posted.size() == 3; }));
  EXPECT_EQ(std::get<PinchEvent>(sink->posted().back().event).phase, pinch_phase::kEnded);
  // Never before the idle time (a lower bound only: a busy machine may be late, never early).
  EXPECT_GE(std::chrono::steady_clock::now() - start, kPinchIdle);
}

}  // namespace
}  // namespace halvo::input
