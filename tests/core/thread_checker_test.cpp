#include "core/thread_checker.h"

#include <thread>

#include <gtest/gtest.h>

#include "core/mutex.h"

namespace halvo::core {
namespace {

// Checks from the owning thread, as the event loop and a connection make them on every call.
TEST(ThreadChecker, TheThreadThatChecksFirstMayCheckAgain) {
  ThreadChecker checker;
  checker.check();
  checker.check();
}

TEST(ThreadChecker, AnotherThreadMayBecomeTheOwnerWhenNoneCheckedBefore) {
  ThreadChecker checker;
  std::thread([&checker] {
    checker.check();
    checker.check();
  }).join();
}

// The fault the check is there for: state of one thread touched from another.
TEST(ThreadCheckerDeathTest, ACheckFromAnotherThreadEndsADebugBuild) {
#ifdef NDEBUG
  GTEST_SKIP() << "Release builds check nothing";
#else
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        ThreadChecker checker;
        checker.check();
        std::thread([&checker] { checker.check(); }).join();
      },
      "used on thread .*, owned by thread ");
#endif
}

// Whether another thread finds the mutex free (trying it from the holding thread is undefined).
bool free_elsewhere(Mutex& mutex) {
  bool taken = false;
  std::thread([&] {
    if (mutex.try_lock()) {
      taken = true;
      mutex.unlock();
    }
  }).join();
  return taken;
}

TEST(MutexLock, LetsGoEarlyAndTakesTheMutexAgain) {
  Mutex mutex;
  {
    MutexLock lock(mutex);
    EXPECT_FALSE(free_elsewhere(mutex)) << "held by the lock";
    lock.unlock();
    EXPECT_TRUE(free_elsewhere(mutex)) << "let go early";
    lock.lock();
    EXPECT_FALSE(free_elsewhere(mutex)) << "taken again";
  }
  EXPECT_TRUE(free_elsewhere(mutex)) << "let go at the end of the scope";
}

}  // namespace
}  // namespace halvo::core
