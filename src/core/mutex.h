#pragma once
// std::mutex with the thread-safety annotations that libstdc++ lacks, and its scoped lock. Members a
// Mutex guards are HALVO_GUARDED_BY(it); clang then refuses an access without the lock.

#include <mutex>

#include "core/thread_annotations.h"

namespace halvo::core {

class HALVO_CAPABILITY("mutex") Mutex {
 public:
  void lock() HALVO_ACQUIRE() { mutex_.lock(); }
  void unlock() HALVO_RELEASE() { mutex_.unlock(); }
  bool try_lock() HALVO_TRY_ACQUIRE(true) { return mutex_.try_lock(); }

 private:
  std::mutex mutex_;
};

// Holds the mutex for its scope; unlock() lets it go early, and lock() takes it again.
class HALVO_SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) HALVO_ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
  ~MutexLock() HALVO_RELEASE() {
    if (held_) mutex_.unlock();
  }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  void unlock() HALVO_RELEASE() {
    mutex_.unlock();
    held_ = false;
  }
  void lock() HALVO_ACQUIRE() {
    mutex_.lock();
    held_ = true;
  }

 private:
  Mutex& mutex_;
  bool held_ = true;
};

}  // namespace halvo::core
