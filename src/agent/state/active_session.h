#pragma once
// The one session that may control the machine, and the lock that guards it.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/cancel.h"
#include "core/thread_annotations.h"

namespace halvo::state {

// Why a session ended; sent to the phone as the session-end reason.
inline constexpr std::string_view kSessionReplaced = "session-replaced";
inline constexpr std::string_view kConnectionsDisabled = "connections-disabled";
inline constexpr std::string_view kManualDisconnect = "manual-disconnect";
inline constexpr std::string_view kDeviceForgotten = "device-forgotten";

struct ActiveSession {
  std::string client_id;
  core::CancelToken cancel;  // a root of its own: only claim and cancel_session cancel it
  std::string end_reason{kSessionReplaced};
  std::uint64_t id = 0;
};

// Whether a cancellation asked for `client` (any phone when absent) applies to `session`. A session
// numbered above `latest` was claimed after the request was made and is left alone, so a deferred
// cancellation never ends a newer session.
bool cancellation_applies(const ActiveSession& session, std::optional<std::string_view> client, std::uint64_t latest);

// The lock of the active slot. Connection tasks take it from coroutines, so it is held only for
// short synchronous stretches and never across a co_await: waiting for it blocks a worker for at
// most one frame's injection (a long text lets it go between its parts). Unlike std::mutex,
// try_lock is defined on a thread that already holds it (it simply fails), so cancel_session stays
// safe to call from anywhere, even from inside a guard.
class HALVO_CAPABILITY("mutex") SessionLock {
 public:
  void lock() HALVO_ACQUIRE() {
    std::unique_lock guard(mutex_);
    free_.wait(guard, [this] { return !held_; });
    held_ = true;
  }
  bool try_lock() HALVO_TRY_ACQUIRE(true) {
    std::lock_guard guard(mutex_);
    if (held_) return false;
    held_ = true;
    return true;
  }
  void unlock() HALVO_RELEASE() {
    {
      std::lock_guard guard(mutex_);
      held_ = false;
    }
    free_.notify_one();
  }

 private:
  std::mutex mutex_;
  std::condition_variable free_;
  bool held_ = false;
};

}  // namespace halvo::state
