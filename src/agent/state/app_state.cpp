/*
 * Arbitrates which phone may drive the machine and carries its commands to the input backend. A
 * connection claims the slot, obtains a guard around each piece of input, and gives the claim back
 * when it ends. Cancelling a session marks its token and records a reason, but the slot stays
 * occupied until that release or a new claim by the same phone. A cancellation that finds the slot
 * locked is queued, and ActiveLock drains the queue whenever it takes the lock. Settings, names
 * and the watcher sit behind locks of their own.
 */
#include "agent/state/app_state.h"

#include <thread>
#include <variant>

#include "core/log.h"

namespace halvo::state {
namespace {

constexpr std::string_view kTarget = "halvo::state";

std::optional<std::filesystem::path> limits_path_of(const trust::PairStore& store) {
  const auto& path = store.path();
  // A bare file name such as "pairs.json" has no parent path, so it yields no limits path either.
  if (!path || !path->has_parent_path()) return std::nullopt;
  return path->parent_path() / "pairing-limits.json";
}

// Without a runtime to post to, a waiting cancellation still must not block its caller.
Defer on_own_thread() {
  return [](std::function<void()> job) { std::thread(std::move(job)).detach(); };
}

bool moves_pointer(const input::InputCommand& command) {
  const auto* move = std::get_if<input::command::MoveRelative>(&command);
  return move != nullptr && (move->dx != 0 || move->dy != 0);
}

}  // namespace

std::shared_ptr<AppState> AppState::create(Parts parts) {
  return create(std::move(parts), Clock::now(), unix_ms_now());
}

// The state has to be owned by a shared_ptr, because cancel_session relies on weak_from_this; the
// Private tag keeps outside callers on this route.
std::shared_ptr<AppState> AppState::create(Parts parts, TimePoint now, std::uint64_t now_ms) {
  auto state = std::make_shared<AppState>(Private{}, std::move(parts));
  state->load_pairing(now, now_ms);
  return state;
}

// The limits path is read from parts.store before the store is moved away. Members initialise in
// declaration order, so limits_path_ must stay declared ahead of store_.
AppState::AppState(Private, Parts parts)
    : identity_(std::move(parts.identity)),
      limits_path_(limits_path_of(parts.store)),
      store_(std::move(parts.store)),
      settings_(std::move(parts.settings)),
      input_(std::move(parts.input)),
      input_timing_(std::move(parts.input_timing)),
      defer_(parts.defer ? std::move(parts.defer) : on_own_thread()) {}

AppState::~AppState() { notify_change(); }

void AppState::watch_changes(std::function<void()> on_change) const {
  core::MutexLock lock(watch_mutex_);
  on_change_ = std::move(on_change);
}

// The watcher runs with the lock held, so watch_changes cannot return while an old watcher is
// still running.
void AppState::notify_change() const {
  core::MutexLock lock(watch_mutex_);
  if (on_change_) on_change_();
}

bool AppState::exchange_connections_enabled(bool enabled) {
  const bool before = connections_enabled_.exchange(enabled);
  if (before != enabled) notify_change();
  return before;
}

bool AppState::exchange_update_required(bool required) {
  const bool before = update_required_.exchange(required);
  if (before != required) notify_change();
  return before;
}

// The switch goes off before the cancellation. The other way round, a phone could claim the slot
// between the two steps and keep an uncancelled session.
void AppState::disable_connections() {
  exchange_connections_enabled(false);
  cancel_session(std::nullopt, kConnectionsDisabled);
}

void AppState::set_connections_switch(bool on) {
  if (update_required()) return;
  if (on) {
    exchange_connections_enabled(true);
  } else {
    disable_connections();
  }
}

settings::Settings AppState::settings() const {
  core::MutexLock lock(settings_mutex_);
  return settings_;
}

void AppState::update_settings(settings::Settings settings) {
  core::MutexLock lock(settings_mutex_);
  settings_ = std::move(settings);
}

std::optional<TimePoint> AppState::apply_input(const input::InputCommand& command) {
  // The capture costs one flag test while it is off; the clock is read only while it records.
  const bool timed = input_timing_ != nullptr && moves_pointer(command);
  std::optional<TimePoint> start;
  if (timed && input_timing_->capture_active()) start = Clock::now();
  std::optional<TimePoint> unfinished;
  {
    core::MutexLock lock(input_mutex_);
    input_->apply(command);
    // Asked under the same lock as apply, so the answer cannot reflect another thread's input
    // call.
    unfinished = input_->unfinished();
  }
  if (timed) input_timing_->backend(start);
  return unfinished;
}

std::optional<TimePoint> AppState::resume_input() {
  core::MutexLock lock(input_mutex_);
  input_->resume();
  return input_->unfinished();
}

void AppState::release_input() {
  core::MutexLock lock(input_mutex_);
  input_->release_all();
}

std::vector<std::string> AppState::input_warnings() const {
  core::MutexLock lock(input_mutex_);
  return input_->warnings();
}

std::optional<AppState::AnnouncedName> AppState::announced_name() const {
  core::MutexLock lock(announced_mutex_);
  return announced_;
}

void AppState::set_announced_name(AnnouncedName announced) {
  core::MutexLock lock(announced_mutex_);
  announced_ = std::move(announced);
}

std::optional<Claim> AppState::claim(std::string_view client_id) {
  ActiveLock lock(*this);
  if (!admitted()) return std::nullopt;
  if (active_ && active_->client_id != client_id) return std::nullopt;
  // Remembered before the slot is refilled: control_started is called only when the slot was
  // empty, so a reconnecting phone does not trigger it again.
  const bool taking_over = !active_;
  if (active_) {
    // The same phone again: its old connection learns it was replaced, and nothing it held down
    // stays pressed into the new session.
    active_->cancel.cancel();
    release_input();
  }
  ActiveSession session{std::string(client_id), core::CancelToken(), std::string(kSessionReplaced),
                        next_session_id_.fetch_add(1)};
  // The id and token are taken out before the session is moved into the slot.
  Claim claimed{session.id, session.cancel};
  active_ = std::move(session);
  if (taking_over) {
    core::MutexLock input(input_mutex_);
    input_->control_started();
  }
  {
    core::MutexLock connected(connected_mutex_);
    connected_.emplace(std::string(client_id), claimed.cancel);
  }
  return claimed;
}

std::optional<InputGuard> AppState::authorize_input(std::string_view client_id, std::uint64_t session_id) {
  ActiveLock lock(*this);
  // The id matters as well as the phone: after a reconnect replaces session 5 with 6, the old
  // connection still asking with 5 is refused.
  if (!active_ || active_->client_id != client_id || active_->id != session_id) return std::nullopt;
  if (active_->cancel.is_cancelled() || !admitted()) return std::nullopt;
  // Ownership of the lock moves into the guard, so the slot stays locked after this method
  // returns.
  return lock.hand_over();
}

void AppState::release_claim(std::string_view client_id, std::uint64_t session_id) {
  ActiveLock lock(*this);
  // A late release from a replaced connection stops here and leaves the newer session's keys and
  // slot alone.
  if (!active_ || active_->client_id != client_id || active_->id != session_id) return;
  {
    // Held input is released while the slot is still locked, so no new claim can begin before it
    // is done.
    core::MutexLock input(input_mutex_);
    input_->release_all();
    input_->control_ended();
  }
  active_.reset();
  core::MutexLock connected(connected_mutex_);
  connected_.reset();
}

std::string AppState::session_end_reason(std::string_view client_id, std::uint64_t session_id) {
  ActiveLock lock(*this);
  if (active_ && active_->client_id == client_id && active_->id == session_id) return active_->end_reason;
  return std::string(kSessionReplaced);
}

void AppState::cancel_session(std::optional<std::string_view> client_id, std::string_view reason) {
  const std::uint64_t next = next_session_id_.load();
  // The counter holds the number the next claim will get. With next at 4, latest is 3, so a
  // session claimed afterwards as 4 is spared.
  const std::uint64_t latest = next > 0 ? next - 1 : 0;
  // The caller's view may be gone by the time a queued cancellation is applied, so the id is
  // copied.
  std::optional<std::string> client;
  if (client_id) client.emplace(*client_id);
  if (active_mutex_.try_lock()) {
    const ActiveLock lock(*this, std::adopt_lock);
    cancel_locked(client, reason, latest);
    return;
  }
  // The slot is busy: the next one to take it applies the cancellation (a connection refused input
  // then learns why at once), and a job waits for it in case nobody else comes.
  {
    core::MutexLock pending(pending_mutex_);
    pending_.push_back(PendingCancel{std::move(client), std::string(reason), latest});
    // Set under the same lock as the push; apply_pending_locked clears it under that lock too, so
    // the flag cannot be left false with an entry still queued.
    cancels_pending_.store(true);
  }
  // The weak handle lets the state end while the job waits; there is then nothing left to cancel.
  defer_([weak = weak_from_this()] {
    // Taking the lock applies the cancellations waiting for it.
    if (auto self = weak.lock()) {
      const ActiveLock lock(*self);
    }
  });
}

AppState::ActiveLock::ActiveLock(AppState& state) : lock_(state.active_mutex_) { state.apply_pending_locked(); }

AppState::ActiveLock::ActiveLock(AppState& state, std::adopt_lock_t) : lock_(state.active_mutex_, std::adopt_lock) {
  state.apply_pending_locked();
}

InputGuard AppState::ActiveLock::hand_over() { return InputGuard(std::move(lock_)); }

void AppState::apply_pending_locked() {
  if (!cancels_pending_.load()) return;
  std::vector<PendingCancel> pending;
  {
    core::MutexLock guard(pending_mutex_);
    // Taking the whole list lets the pending lock go before any cancellation is applied.
    pending.swap(pending_);
    cancels_pending_.store(false);
  }
  for (const PendingCancel& cancel : pending) cancel_locked(cancel.client_id, cancel.reason, cancel.latest);
}

void AppState::cancel_locked(const std::optional<std::string>& client_id, std::string_view reason,
                             std::uint64_t latest) {
  if (!active_) return;
  std::optional<std::string_view> client;
  if (client_id) client = *client_id;
  if (!cancellation_applies(*active_, client, latest)) return;
  // A second cancellation overwrites the reason, so the last one applied is what
  // session_end_reason reports.
  active_->end_reason = std::string(reason);
  active_->cancel.cancel();
}

std::optional<std::string> AppState::connected_id() const {
  if (!admitted()) return std::nullopt;
  core::MutexLock lock(connected_mutex_);
  // Reads the separate connected record rather than the slot, so a query from the window does not
  // wait for an injection in progress.
  if (!connected_ || connected_->second.is_cancelled()) return std::nullopt;
  return connected_->first;
}

std::optional<std::string> AppState::connected_name() {
  // connected_id has dropped its lock by the time the store lock is taken, so the two are not
  // nested.
  auto id = connected_id();
  if (!id) return std::nullopt;
  core::MutexLock lock(store_mutex_);
  return store_.name_of(*id).value_or("Telefon");
}

void AppState::disconnect_client(std::string_view client_id) { cancel_session(client_id, kManualDisconnect); }

void AppState::forget_client(std::string_view client_id) {
  {
    core::MutexLock lock(store_mutex_);
    store_.forget(client_id);
    if (auto saved = store_.save(); !saved) {
      log::error(kTarget, "eşleşmiş cihaz silinemedi", {{"error", saved.error().full_text()}});
      return;
    }
  }
  // Runs after the store lock is released, since that lock is a leaf and cancelling may take
  // others.
  cancel_session(client_id, kDeviceForgotten);
}

}  // namespace halvo::state
