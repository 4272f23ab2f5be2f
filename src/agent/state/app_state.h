#pragma once
// The state every long-lived part of the agent shares: the identity, the paired devices, the
// settings, the input injector, the pairing gates and, above all, the single active session that
// decides which phone may control the machine.
//
// Locks, and the order in which they may be taken: `active` before `input`, and `active` before
// `connected` (the members say so to clang's thread-safety analysis, which checks every access). `store`, `settings` and `gates` are leaves: no other lock is taken while one of them is
// held (nor is `pending`, the list of cancellations waiting for `active`). `active` is a plain synchronous lock (see SessionLock); callers on the asynchronous runtime
// must never hold an InputGuard across a co_await. cancel_session never waits for `active`, so it may
// be called while any lock is held anywhere.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agent/settings/settings.h"
#include "agent/state/active_session.h"
#include "agent/state/input_timing.h"
#include "agent/state/pair_gate.h"
#include "agent/state/pairing_permit.h"
#include "agent/state/time.h"
#include "agent/trust/identity.h"
#include "agent/trust/pair_store.h"
#include "core/cancel.h"
#include "core/mutex.h"
#include "core/thread_annotations.h"
#include "input/commands.h"

namespace halvo::state {

// Runs a job later, off the calling thread's current stack. The start-up posts it onto the
// asynchronous runtime; the job may block briefly on `active`.
using Defer = std::function<void(std::function<void()>)>;

// What a successful claim hands to the connection.
struct Claim {
  std::uint64_t session_id = 0;
  core::CancelToken cancel;
};

// One row of the window's list of restricted devices.
struct BlockedClient {
  std::string client_id;
  std::string display_name;  // the name from the last pairing request, "Telefon" when empty
  std::uint64_t remaining_seconds = 0;

  bool operator==(const BlockedClient&) const = default;
};

// Keeps the active session locked while one frame is injected (or one part of a frame whose input
// waits partway, see apply_input), so that it cannot be released or replaced halfway through a
// command and no other session's commands interleave. Must not outlive the AppState and
// must not be held across a co_await.
class InputGuard {
 public:
  InputGuard(InputGuard&&) noexcept = default;
  InputGuard& operator=(InputGuard&&) noexcept = default;

 private:
  friend class AppState;
  explicit InputGuard(std::unique_lock<SessionLock> lock) : lock_(std::move(lock)) {}
  std::unique_lock<SessionLock> lock_;
};

class AppState : public std::enable_shared_from_this<AppState> {
  struct Private {};

 public:
  struct Parts {
    trust::Identity identity;
    trust::PairStore store;
    settings::Settings settings;
    std::shared_ptr<input::InputBackend> input;  // the only injector of the process; not null
    Defer defer;                                 // where a cancellation waits for a busy session
    std::shared_ptr<InputTiming> input_timing;   // the latency capture, when one is armed
  };

  // Never fails: an unreadable pairing-limits file leaves the gates empty and connections off until
  // the user turns them on. `now` and `now_ms` are the monotonic and wall-clock times of loading.
  static std::shared_ptr<AppState> create(Parts parts);
  static std::shared_ptr<AppState> create(Parts parts, TimePoint now, std::uint64_t now_ms);

  AppState(Private, Parts parts);
  // Tells the watcher, so that a thread waiting for changes sees the state go.
  ~AppState();
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  // --- Watching what the announcement publishes ---
  // `on_change` runs, on the thread making the change, after each change of the connection switch,
  // the update lock or the pairing gates, and once more as the state goes; it must not block or take
  // a lock of this state. One watcher at a time; an empty function removes it, after which it is
  // neither called nor still running.
  void watch_changes(std::function<void()> on_change) const;
  // When the earliest pairing lock in force at `now` ends: the announced locks change then with no
  // other event. Nothing when no phone is locked out.
  std::optional<TimePoint> next_lock_end(TimePoint now) const;

  // Where the pairing-limits file is written from now on: the runtime's blocking pool, never a worker
  // that serves connections. Empty (as at the start): at once, on the caller's thread.
  void save_pairing_on(Defer save_on);

  const trust::Identity& identity() const { return identity_; }
  // "pairing-limits.json" next to the paired-device file; absent when the store has no file.
  const std::optional<std::filesystem::path>& limits_path() const { return limits_path_; }

  // Runs `fn(trust::PairStore&)` under the store lock (a leaf: take no other lock of this state in
  // `fn`) and returns what it returns.
  template <class Fn>
  decltype(auto) with_store(Fn&& fn) HALVO_EXCLUDES(store_mutex_) {
    core::MutexLock lock(store_mutex_);
    return std::forward<Fn>(fn)(store_);
  }

  PairingPermits& pairing_permit() { return pairing_permit_; }

  // --- Connection switch and update lock ---
  bool connections_enabled() const { return connections_enabled_.load(); }
  bool update_required() const { return update_required_.load(); }
  // Phones are admitted while connections are enabled and no mandatory update is pending.
  bool admitted() const { return connections_enabled() && !update_required(); }
  // One atomic exchange each; return the previous value. A change tells the watcher.
  bool exchange_connections_enabled(bool enabled);
  bool exchange_update_required(bool required);
  // Connections off and the session cancelled with "connections-disabled" (exit, shutdown, server
  // stop). Unconditional.
  void disable_connections();
  // The window's switch: does nothing at all while an update is required.
  void set_connections_switch(bool on);

  // --- Settings and input ---
  settings::Settings settings() const;
  // Replaces the whole record; saving is the caller's.
  void update_settings(settings::Settings settings);
  // Call only while holding the InputGuard of the frame being injected. A command the backend could
  // carry out only partway answers from when resume_input may go on with it (see InputBackend); the
  // guard is not to be held while waiting for that, and a new claim or a release drops the rest.
  std::optional<TimePoint> apply_input(const input::InputCommand& command);
  std::optional<TimePoint> resume_input();
  void release_input();
  std::vector<std::string> input_warnings() const;

  // --- The active session ---
  // Claims the machine for `client_id`; nothing when phones are not admitted or another phone holds
  // it (even a cancelled session that its connection has not released yet). The same phone
  // reconnecting replaces its old session after releasing every held button and key.
  std::optional<Claim> claim(std::string_view client_id);
  // The guard only while this exact session holds the slot, is not cancelled, and phones are admitted.
  std::optional<InputGuard> authorize_input(std::string_view client_id, std::uint64_t session_id);
  // Called once when the connection that held the session ends; a newer session is left alone.
  void release_claim(std::string_view client_id, std::uint64_t session_id);
  // Why this session ended; "session-replaced" when the slot belongs to another session or is empty.
  std::string session_end_reason(std::string_view client_id, std::uint64_t session_id);
  // Cancels the session of `client_id` (of any phone when absent) with `reason`. Never blocks: when
  // the slot is busy the cancellation is deferred, and it then spares sessions claimed after this call.
  void cancel_session(std::optional<std::string_view> client_id, std::string_view reason);

  // --- Queries for the window and the tray ---
  // The phone in session; nothing when phones are not admitted or the session is cancelled.
  std::optional<std::string> connected_id() const;
  // Its display name ("Telefon" when blank or no longer paired).
  std::optional<std::string> connected_name();

  // --- The announcement ---
  // The DNS-SD instance name phones see in discovery; nothing until the announcement is established.
  // `alternative` when another service held the first choice and the announcement took the next name.
  struct AnnouncedName {
    std::string name;
    bool alternative = false;
    bool operator==(const AnnouncedName&) const = default;
  };
  std::optional<AnnouncedName> announced_name() const;
  void set_announced_name(AnnouncedName announced);

  // --- Device operations for the window ---
  void disconnect_client(std::string_view client_id);
  // Removes the phone from the paired devices and ends its session; when the file cannot be saved the
  // error is logged and the session keeps running.
  void forget_client(std::string_view client_id);

  // --- Pairing limits (pairing_limits.cpp). Those that change a gate save the file afterwards;
  // note_pairing_denied ignores an empty client id and pairing_wait_minutes answers it with nothing. ---
  void remember_pairing_name(std::string_view client_id, std::string_view name);
  void remember_pairing_name(std::string_view client_id, std::string_view name, TimePoint now, std::uint64_t now_ms);
  void note_pairing_denied(std::string_view client_id);
  void note_pairing_denied(std::string_view client_id, TimePoint now, std::uint64_t now_ms);
  void note_pairing_ok(std::string_view client_id);
  void note_pairing_ok(std::string_view client_id, TimePoint now, std::uint64_t now_ms);
  std::optional<std::uint64_t> pairing_wait_minutes(std::string_view client_id);
  std::optional<std::uint64_t> pairing_wait_minutes(std::string_view client_id, TimePoint now);
  std::vector<BlockedClient> blocked_clients() const;
  std::vector<BlockedClient> blocked_clients(TimePoint now) const;
  std::map<std::string, std::string> advertised_locks() const;
  std::map<std::string, std::string> advertised_locks(TimePoint now) const;
  void clear_pairing_locks();
  void clear_pairing_locks(TimePoint now, std::uint64_t now_ms);
  // Saves the gates that tell something to the pairing-limits file through `save_on`; requests made
  // while a save is waiting or running are folded into one more write. Failures are logged and
  // otherwise ignored.
  void persist_pairing();
  void persist_pairing(TimePoint now, std::uint64_t now_ms);
  // Writes a save that is still waiting, on the caller's thread; for the end of the process, after
  // the pool that runs saves has stopped.
  void flush_pairing();

 private:
  void load_pairing(TimePoint now, std::uint64_t now_ms);
  // The gate of `client_id`, made when missing (evicting others past the cap) and marked as used.
  PairGate& touch_gate(std::string_view client_id, TimePoint now) HALVO_REQUIRES(gates_mutex_);
  // Writes the latest snapshot until no save is wanted any more.
  void write_pairing();
  void notify_change() const HALVO_EXCLUDES(watch_mutex_);
  // Applies a cancellation to the slot.
  void cancel_locked(const std::optional<std::string>& client_id, std::string_view reason, std::uint64_t latest)
      HALVO_REQUIRES(active_mutex_);
  void apply_pending_locked() HALVO_REQUIRES(active_mutex_);

  // Holds `active` for its scope, first applying the cancellations that found it busy, so that
  // whoever looks at the slot next sees them, whether or not their deferred jobs have run yet.
  class HALVO_SCOPED_CAPABILITY ActiveLock {
   public:
    explicit ActiveLock(AppState& state) HALVO_ACQUIRE(state.active_mutex_);
    // Takes over `active`, which the caller has just locked.
    ActiveLock(AppState& state, std::adopt_lock_t) HALVO_REQUIRES(state.active_mutex_);
    ~ActiveLock() HALVO_RELEASE() = default;
    ActiveLock(const ActiveLock&) = delete;
    ActiveLock& operator=(const ActiveLock&) = delete;
    // The lock goes on, held by the guard of one frame's injection.
    InputGuard hand_over() HALVO_RELEASE();

   private:
    std::unique_lock<SessionLock> lock_;
  };

  const trust::Identity identity_;
  std::optional<std::filesystem::path> limits_path_;

  mutable core::Mutex store_mutex_;
  trust::PairStore store_ HALVO_GUARDED_BY(store_mutex_);

  PairingPermits pairing_permit_;

  mutable core::Mutex settings_mutex_;
  settings::Settings settings_ HALVO_GUARDED_BY(settings_mutex_);

  mutable core::Mutex input_mutex_;
  std::shared_ptr<input::InputBackend> input_ HALVO_GUARDED_BY(input_mutex_);
  std::shared_ptr<InputTiming> input_timing_;

  SessionLock active_mutex_ HALVO_ACQUIRED_BEFORE(input_mutex_, connected_mutex_);
  std::optional<ActiveSession> active_ HALVO_GUARDED_BY(active_mutex_);
  // Cancellations asked for while `active` was held, in order. A leaf lock; the flag spares the lock
  // when there are none, which is nearly always.
  struct PendingCancel {
    std::optional<std::string> client_id;
    std::string reason;
    std::uint64_t latest = 0;
  };
  core::Mutex pending_mutex_;
  std::vector<PendingCancel> pending_ HALVO_GUARDED_BY(pending_mutex_);
  std::atomic<bool> cancels_pending_{false};

  mutable core::Mutex connected_mutex_;
  std::optional<std::pair<std::string, core::CancelToken>> connected_ HALVO_GUARDED_BY(connected_mutex_);

  std::atomic<std::uint64_t> next_session_id_{1};

  mutable core::Mutex gates_mutex_;
  Gates gates_ HALVO_GUARDED_BY(gates_mutex_);
  std::uint64_t gate_uses_ HALVO_GUARDED_BY(gates_mutex_) = 0;
  // Save scheduling, under `gates_mutex_` with `save_on_`: whether the file is behind the gates, whether a write is
  // scheduled or running, and the times the latest request was made at.
  bool save_wanted_ HALVO_GUARDED_BY(gates_mutex_) = false;
  bool save_scheduled_ HALVO_GUARDED_BY(gates_mutex_) = false;
  TimePoint save_now_ HALVO_GUARDED_BY(gates_mutex_){};
  std::uint64_t save_now_ms_ HALVO_GUARDED_BY(gates_mutex_) = 0;
  // Held across a write only, never with `gates_mutex_` held: one writer at a time, in order.
  core::Mutex write_mutex_ HALVO_ACQUIRED_BEFORE(gates_mutex_);
  Defer save_on_ HALVO_GUARDED_BY(gates_mutex_);

  // A leaf: held only to call or replace the watcher.
  mutable core::Mutex watch_mutex_;
  mutable std::function<void()> on_change_ HALVO_GUARDED_BY(watch_mutex_);

  mutable core::Mutex announced_mutex_;
  std::optional<AnnouncedName> announced_ HALVO_GUARDED_BY(announced_mutex_);

  std::atomic<bool> connections_enabled_{true};
  std::atomic<bool> update_required_{false};

  Defer defer_;
};

}  // namespace halvo::state
