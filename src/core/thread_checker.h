#pragma once
// The owning thread of state that is used from one thread only (the interface's event loop, a phone
// connection). The first check binds it to the calling thread; a later check from another thread is
// a programming error that ends a Debug build at once, with both threads named. Release builds check
// nothing. For the thread-safety analysis the checker is a capability: state it guards needs a check,
// or a caller that did one, before it is touched.

#include <atomic>
#include <thread>

#include "core/thread_annotations.h"

namespace halvo::core {

class HALVO_CAPABILITY("thread") ThreadChecker {
 public:
  void check() const HALVO_ASSERT_CAPABILITY(this) {
#ifndef NDEBUG
    std::thread::id expected{};
    const std::thread::id self = std::this_thread::get_id();
    if (!owner_.compare_exchange_strong(expected, self) && expected != self) fail(expected, self);
#endif
  }

 private:
#ifndef NDEBUG
  [[noreturn]] static void fail(std::thread::id owner, std::thread::id caller);
  mutable std::atomic<std::thread::id> owner_{};
#endif
};

}  // namespace halvo::core
