// The pairing-limit operations of AppState: one gate per phone, kept in memory under the `gates`
// lock and mirrored to "pairing-limits.json".

#include "agent/state/app_state.h"
#include "core/files.h"
#include "core/log.h"

namespace halvo::state {
namespace {

constexpr std::string_view kTarget = "halvo::state";

}  // namespace

void AppState::load_pairing(TimePoint now, std::uint64_t now_ms) {
  if (!limits_path_) return;
  auto text = core::read_file_limited(*limits_path_, kMaxLimitsBytes);
  if (!text && text.error().is(core::ErrorKind::NotFound)) return;
  core::Result<StoredGates> stored =
      text ? parse_stored_gates(*text) : core::Result<StoredGates>(core::fail(text.error()));
  if (!stored) {
    // A lost file of lockouts must not reopen the door to a phone that was flooding the user:
    // phones stay out until the user turns connections on again.
    connections_enabled_.store(false);
    log::error(kTarget, "deneme kayıtları okunamadı; bağlantılar yerel sıfırlamaya kadar kapalı",
               {{"error", stored.error().full_text()}});
    return;
  }
  core::MutexLock lock(gates_mutex_);
  for (const auto& [client_id, gate] : *stored) gates_.emplace(client_id, from_stored(gate, now, now_ms));
}

void AppState::remember_pairing_name(std::string_view client_id, std::string_view name) {
  remember_pairing_name(client_id, name, Clock::now(), unix_ms_now());
}

void AppState::remember_pairing_name(std::string_view client_id, std::string_view name, TimePoint now,
                                     std::uint64_t now_ms) {
  {
    core::MutexLock lock(gates_mutex_);
    PairGate& gate = touch_gate(client_id, now);
    if (gate.name == name) return;
    gate.name = std::string(name);
    // A gate that tells nothing is not in the file, so its name alone changes nothing there.
    if (!tells_something(gate, now)) return;
  }
  persist_pairing(now, now_ms);
}

void AppState::note_pairing_denied(std::string_view client_id) {
  note_pairing_denied(client_id, Clock::now(), unix_ms_now());
}

void AppState::note_pairing_denied(std::string_view client_id, TimePoint now, std::uint64_t now_ms) {
  if (client_id.empty()) return;
  {
    core::MutexLock lock(gates_mutex_);
    if (!record_denial(touch_gate(client_id, now), now, now_ms)) return;
  }
  persist_pairing(now, now_ms);
}

void AppState::note_pairing_ok(std::string_view client_id) { note_pairing_ok(client_id, Clock::now(), unix_ms_now()); }

void AppState::note_pairing_ok(std::string_view client_id, TimePoint now, std::uint64_t now_ms) {
  {
    core::MutexLock lock(gates_mutex_);
    if (auto it = gates_.find(client_id); it != gates_.end()) gates_.erase(it);
  }
  persist_pairing(now, now_ms);
}

std::optional<std::uint64_t> AppState::pairing_wait_minutes(std::string_view client_id) {
  return pairing_wait_minutes(client_id, Clock::now());
}

std::optional<std::uint64_t> AppState::pairing_wait_minutes(std::string_view client_id, TimePoint now) {
  if (client_id.empty()) return std::nullopt;
  core::MutexLock lock(gates_mutex_);
  auto it = gates_.find(client_id);
  if (it == gates_.end()) return std::nullopt;
  it->second.used = ++gate_uses_;
  return wait_minutes(it->second, now);
}

std::vector<BlockedClient> AppState::blocked_clients() const { return blocked_clients(Clock::now()); }

std::vector<BlockedClient> AppState::blocked_clients(TimePoint now) const {
  core::MutexLock lock(gates_mutex_);
  std::vector<BlockedClient> blocked;
  for (const auto& [client_id, gate] : gates_) {
    if (!gate.until || *gate.until < now) continue;
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(*gate.until - now).count();
    blocked.push_back({client_id, gate.name.empty() ? "Telefon" : gate.name, static_cast<std::uint64_t>(seconds) + 1});
  }
  return blocked;
}

std::map<std::string, std::string> AppState::advertised_locks() const { return advertised_locks(Clock::now()); }

std::map<std::string, std::string> AppState::advertised_locks(TimePoint now) const {
  core::MutexLock lock(gates_mutex_);
  std::map<std::string, std::string> locks;
  for (const auto& [client_id, gate] : gates_) {
    if (gate.until && *gate.until > now) locks[advertised_lock_key(client_id)] = std::to_string(gate.until_unix_ms);
  }
  return locks;
}

std::optional<TimePoint> AppState::next_lock_end(TimePoint now) const {
  core::MutexLock lock(gates_mutex_);
  std::optional<TimePoint> next;
  for (const auto& [client_id, gate] : gates_) {
    if (gate.until && *gate.until > now && (!next || *gate.until < *next)) next = gate.until;
  }
  return next;
}

void AppState::clear_pairing_locks() { clear_pairing_locks(Clock::now(), unix_ms_now()); }

void AppState::clear_pairing_locks(TimePoint now, std::uint64_t now_ms) {
  {
    core::MutexLock lock(gates_mutex_);
    gates_.clear();
  }
  persist_pairing(now, now_ms);
}

void AppState::persist_pairing() { persist_pairing(Clock::now(), unix_ms_now()); }

void AppState::save_pairing_on(Defer save_on) {
  core::MutexLock lock(gates_mutex_);
  save_on_ = std::move(save_on);
}

void AppState::persist_pairing(TimePoint now, std::uint64_t now_ms) {
  // Every change of a gate comes here: the announced locks may have changed with it.
  notify_change();
  if (!limits_path_) return;
  Defer save_on;
  {
    core::MutexLock lock(gates_mutex_);
    save_wanted_ = true;
    save_now_ = now;
    save_now_ms_ = now_ms;
    // A write already scheduled takes the latest state when it runs: a burst costs one write.
    if (save_scheduled_) return;
    save_scheduled_ = true;
    save_on = save_on_;
  }
  if (!save_on) {
    write_pairing();
    return;
  }
  save_on([weak = weak_from_this()] {
    if (auto self = weak.lock()) self->write_pairing();
  });
}

void AppState::flush_pairing() {
  if (limits_path_) write_pairing();
}

void AppState::write_pairing() {
  core::MutexLock writing(write_mutex_);
  for (;;) {
    StoredGates stored;
    {
      // Only the snapshot is taken under the gates lock, so that the phones' connections never wait
      // for the disk.
      core::MutexLock lock(gates_mutex_);
      if (!save_wanted_) {
        save_scheduled_ = false;
        return;
      }
      save_wanted_ = false;
      for (const auto& [client_id, gate] : gates_) {
        if (tells_something(gate, save_now_)) stored.emplace(client_id, to_stored(gate, save_now_, save_now_ms_));
      }
    }
    // Through a flushed temporary sibling and a rename: a crash mid-save must not leave an empty or
    // partial file, which would shut phones out at the next start.
    if (auto written = core::write_atomic(*limits_path_, stored_gates_json(stored)); !written) {
      log::error(kTarget, "deneme kısıtları kaydedilemedi", {{"error", written.error().full_text()}});
    }
  }
}

PairGate& AppState::touch_gate(std::string_view client_id, TimePoint now) {
  auto [it, created] = gates_.try_emplace(std::string(client_id));
  it->second.used = ++gate_uses_;
  if (created) evict_over_cap(gates_, kMaxGates, now, client_id);
  return it->second;
}

}  // namespace halvo::state
