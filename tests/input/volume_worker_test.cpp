/*
 * Runs a VolumeWorker over an in-memory volume control and checks its answers, which arrive on the
 * worker's thread. Answers gathers them under a mutex, and the test thread blocks until enough
 * have come before it compares levels or asks what readable() says.
 */
#include "input/volume_worker.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fakes/memory_volume_control.h"

namespace halvo::input {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::Optional;

// The answers as they come, from the worker's thread.
class Answers {
 public:
  VolumeWorker::Answer add() {
    return [this](std::optional<float> level) {
      std::lock_guard lock(mutex_);
      levels_.push_back(level);
      changed_.notify_all();
    };
  }
  std::vector<std::optional<float>> wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    // The predicate also covers answers that came before the wait began. After five seconds the
    // list is returned as it is, so a lost answer fails the comparison instead of hanging the
    // test.
    changed_.wait_for(lock, 5s, [&] { return levels_.size() >= count; });
    return levels_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::optional<float>> levels_;
};

TEST(VolumeWorker, AnswersEveryRequestInOrderWithTheLevelAfterIt) {
  auto control = std::make_shared<fakes::MemoryVolumeControl>(0.5f);
  VolumeWorker worker(control);
  EXPECT_EQ(worker.readable(), std::nullopt);
  Answers answers;
  worker.request(std::nullopt, answers.add());
  worker.request(0.25f, answers.add());
  worker.request(std::nullopt, answers.add());
  EXPECT_THAT(answers.wait_for(3), ElementsAre(Optional(0.5f), Optional(0.25f), Optional(0.25f)));
  EXPECT_THAT(worker.readable(), Optional(true));

  control->set_available(false);
  worker.request(0.75f, answers.add());
  // The count includes the three earlier answers.
  EXPECT_EQ(answers.wait_for(4).back(), std::nullopt);
  EXPECT_THAT(worker.readable(), Optional(false));
}

}  // namespace
}  // namespace halvo::input
