/*
 * Takes, refuses and releases the instance lock on a temporary data directory, checking both the
 * outcome and what is left on disk. The tests hold one lock and try for another within the same
 * process, so a refusal does not need a second program. Waiting is checked mostly on a clock that
 * moves by hand, which lets a fifteen-second wait finish at once; the last test uses real time and
 * a second thread. Each test gets its own directory, so no lock carries over.
 */
#include "agent/app/instance_lock.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "agent/l10n/l10n.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace halvo::app {
namespace {

using testing::read_text;

using namespace std::chrono_literals;

// A clock that only moves when the retry loop sleeps; `on_sleep` sees the number of the sleep.
struct FakeClock {
  std::chrono::steady_clock::time_point now{};
  std::vector<std::chrono::milliseconds> sleeps;
  std::function<void(std::size_t)> on_sleep;

  // The returned functions point back at this object, so it must stay alive and in place while
  // they are used. Time moves before `on_sleep` runs, and its count starts at 1.
  LockClock clock() {
    return {[this] { return now; },
            [this](std::chrono::milliseconds d) {
              sleeps.push_back(d);
              now += d;
              if (on_sleep) on_sleep(sleeps.size());
            }};
  }
};

class InstanceLockTest : public ::testing::Test {
 protected:
  // The language is set outside the fixture, so it would otherwise carry over into later tests.
  void TearDown() override { l10n::set_language(std::nullopt); }
  halvo::testing::TempDir temp;
  // Built from `temp`, so it must be declared after it. The directory does not exist until a test
  // or the lock creates it.
  std::filesystem::path dir = temp.path() / "data";
};

TEST_F(InstanceLockTest, ExactlyOneOfTwoTakersWinsAndTheOtherIsToldInItsLanguage) {
  struct Case {
    const char* language;
    const char* refusal;
  } cases[] = {{"en", "Halvo is already running."}, {"tr", "Halvo zaten çalışıyor."}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language);
    l10n::set_language(c.language);
    auto first = lock_instance(dir, 0ms);
    ASSERT_TRUE(first) << first.error().full_text();
    // `first` is still held here; it is dropped at the end of each pass, which frees the same
    // directory for the next language.
    auto second = lock_instance(dir, 0ms);
    ASSERT_FALSE(second);
    EXPECT_TRUE(second.error().is(core::ErrorKind::AlreadyRunning));
    EXPECT_EQ(second.error().full_text(), c.refusal);
  }
}

TEST_F(InstanceLockTest, ReleasingOrDroppingTheHolderFreesTheLock) {
  auto first = lock_instance(dir, 0ms);
  ASSERT_TRUE(first);
  // `first` stays in scope to the end, so the next attempt succeeds through `release()` and not
  // through its destructor.
  first->release();
  EXPECT_FALSE(first->held());
  {
    auto second = lock_instance(dir, 0ms);
    ASSERT_TRUE(second);
  }
  EXPECT_TRUE(lock_instance(dir, 0ms));
}

TEST_F(InstanceLockTest, StaleLockFileDoesNotBlockAndIsLeftAsItWas) {
  ASSERT_TRUE(std::filesystem::create_directories(dir));
  { std::ofstream(dir / "halvo.lock") << "4242\n"; }
  auto lock = lock_instance(dir, 0ms);
  ASSERT_TRUE(lock) << lock.error().full_text();
  lock->release();
  // The lock is not the file's existence or text, and taking it must not truncate what was there.
  EXPECT_EQ(read_text(dir / "halvo.lock"), "4242\n");
}

TEST_F(InstanceLockTest, CreatesTheDirectoryWithItsParents) {
  const auto deep = dir / "a" / "b";
  auto lock = lock_instance(deep, 0ms);
  ASSERT_TRUE(lock) << lock.error().full_text();
  EXPECT_TRUE(std::filesystem::exists(deep / "halvo.lock"));
}

// flock works through a read-only descriptor: a lock file or folder that another user can open lets
// that user keep Halvo and its update helper from starting. A folder of a looser earlier start closes.
TEST_F(InstanceLockTest, TheFolderAndTheLockAreTheUsersAlone) {
  ASSERT_TRUE(std::filesystem::create_directories(dir));
  std::filesystem::permissions(dir, std::filesystem::perms(0755));
  // With no umask, the modes below come from the lock code itself. The old mask returns before any
  // assertion can leave the test early.
  const mode_t old = ::umask(0);
  auto lock = lock_instance(dir, 0ms);
  ::umask(old);
  ASSERT_TRUE(lock) << lock.error().full_text();
  struct stat st {};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((dir / "halvo.lock").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(InstanceLockTest, UnusableDirectoryIsAnIoErrorNotARefusal) {
  { std::ofstream(temp.path() / "file") << "x"; }
  // A regular file stands where a parent directory is needed, so creation fails even for root.
  auto lock = lock_instance(temp.path() / "file" / "data", 0ms);
  ASSERT_FALSE(lock);
  EXPECT_TRUE(lock.error().is(core::ErrorKind::Io));
  EXPECT_FALSE(lock.error().is(core::ErrorKind::AlreadyRunning));
}

TEST_F(InstanceLockTest, WaitRetriesEveryQuarterSecondUntilTheDeadline) {
  auto holder = lock_instance(dir, 0ms);
  ASSERT_TRUE(holder);
  struct Case {
    std::chrono::milliseconds wait;
    std::size_t sleeps;
  } cases[] = {{0ms, 0}, {100ms, 1}, {1000ms, 4}, {15s, 60}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.wait.count());
    FakeClock fake;
    auto taker = lock_instance(dir, c.wait, fake.clock());
    ASSERT_FALSE(taker);
    EXPECT_TRUE(taker.error().is(core::ErrorKind::AlreadyRunning));
    EXPECT_EQ(fake.sleeps.size(), c.sleeps);
    for (auto s : fake.sleeps) EXPECT_EQ(s, 250ms);
  }
}

TEST_F(InstanceLockTest, TakesTheLockOnTheFirstAttemptAfterTheHolderLetsGo) {
  auto holder = lock_instance(dir, 0ms);
  ASSERT_TRUE(holder);
  FakeClock fake;
  fake.on_sleep = [&](std::size_t n) {
    // The release falls at 750ms on the fake clock, so the next attempt succeeds without a fourth
    // sleep.
    if (n == 3) holder->release();
  };
  auto taker = lock_instance(dir, 15s, fake.clock());
  ASSERT_TRUE(taker) << taker.error().full_text();
  EXPECT_EQ(fake.sleeps.size(), 3u);
}

TEST_F(InstanceLockTest, TakesTheLockWhenAnotherThreadReleasesItDuringTheWait) {
  auto holder = lock_instance(dir, 0ms);
  ASSERT_TRUE(holder);
  std::thread releaser([&] {
    // Falls between the retries at about 250ms and 500ms, so at least one retry meets a held lock.
    std::this_thread::sleep_for(300ms);
    holder->release();
  });
  auto taker = lock_instance(dir, 15s);
  releaser.join();
  EXPECT_TRUE(taker) << taker.error().full_text();
}

}  // namespace
}  // namespace halvo::app
