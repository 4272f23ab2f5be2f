/*
 * Turns rejected pairing attempts into growing lockouts, ranks gates for eviction and converts
 * them to and from their saved JSON form. A gate in use runs on the monotonic clock, whose values
 * mean nothing after a restart, so to_stored expresses times as wall-clock milliseconds and
 * from_stored turns them back. Both rest on `now` and `now_ms` being read together. Nothing here
 * takes a lock; callers that share gates between threads hold their own.
 */
#include "agent/state/pair_gate.h"

#include <algorithm>
#include <limits>

#include "core/crypto.h"
#include "core/json.h"

namespace halvo::state {
namespace {

using core::Json;
using std::chrono::milliseconds;

core::Error format_error(std::string detail) {
  return core::Error(core::ErrorKind::Parse, "pairing-limits.json geçersiz: " + std::move(detail));
}

std::uint64_t saturating_sub(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// Age of a past monotonic time in whole milliseconds; 0 for a time in the future.
std::uint64_t age_ms(TimePoint then, TimePoint now) {
  if (then >= now) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<milliseconds>(now - then).count());
}

// The result points into `object` and is null for a missing, negative, fractional or non-numeric
// member.
const Json* unsigned_member(const Json& object, const char* name) {
  auto it = object.find(name);
  if (it == object.end() || !it->is_number_unsigned()) return nullptr;
  return &*it;
}

core::Result<StoredPairGate> parse_gate(const Json& object) {
  if (!object.is_object()) return core::fail(format_error("kayıt bir nesne değil"));
  StoredPairGate gate;
  auto name = object.find("name");
  if (name == object.end() || !name->is_string()) return core::fail(format_error("\"name\" eksik"));
  gate.name = name->get<std::string>();
  auto denied = object.find("denied_unix_ms");
  if (denied == object.end() || !denied->is_array()) return core::fail(format_error("\"denied_unix_ms\" eksik"));
  for (const Json& time : *denied) {
    if (!time.is_number_unsigned()) return core::fail(format_error("\"denied_unix_ms\" geçersiz"));
    gate.denied_unix_ms.push_back(time.get<std::uint64_t>());
  }
  const Json* until = unsigned_member(object, "until_unix_ms");
  if (until == nullptr) return core::fail(format_error("\"until_unix_ms\" eksik"));
  gate.until_unix_ms = until->get<std::uint64_t>();
  const Json* level = unsigned_member(object, "level");
  // Compared at 64 bits before the cast, so an oversized level is refused instead of being cut
  // down to a small one.
  if (level == nullptr || level->get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max()) {
    return core::fail(format_error("\"level\" geçersiz"));
  }
  gate.level = static_cast<std::uint32_t>(level->get<std::uint64_t>());
  return gate;
}

}  // namespace

// Level 0 gives 10 minutes, level 3 gives 80, and level 8 or more gives 2,560, which equals
// kLongestLockMs. The cap also keeps the shift in range.
std::chrono::minutes lockout_length(std::uint32_t level) {
  return std::chrono::minutes(std::int64_t{10} << std::min<std::uint32_t>(level, 8));
}

bool record_denial(PairGate& gate, TimePoint now, std::uint64_t now_ms) {
  if (gate.until && *gate.until > now) return false;
  // Ages are cut to whole seconds: a rejection 59.9 s old still counts, one 60 s old is dropped.
  std::erase_if(gate.failures, [&](TimePoint failure) {
    auto age = failure >= now ? Clock::duration::zero() : now - failure;
    return std::chrono::duration_cast<std::chrono::seconds>(age) >= kRejectionWindow;
  });
  gate.failures.push_back(now);
  if (gate.failures.size() >= kRejectionsForLockout) {
    // The length is taken before the level rises, so the first lockout uses level 0. Clearing the
    // failures means the next lockout needs five new ones, while the level stays.
    auto length = lockout_length(gate.level);
    gate.until = now + length;
    gate.until_unix_ms = saturating_add(now_ms, static_cast<std::uint64_t>(milliseconds(length).count()));
    if (gate.level < std::numeric_limits<std::uint32_t>::max()) ++gate.level;
    gate.failures.clear();
  }
  return true;
}

std::optional<std::uint64_t> wait_minutes(PairGate& gate, TimePoint now) {
  if (!gate.until) return std::nullopt;
  if (now >= *gate.until) {
    // Only `until` is reset; `until_unix_ms` keeps its old value, so readers must check `until`
    // first, as to_stored does.
    gate.until.reset();
    return std::nullopt;
  }
  // 61 seconds left gives 2 and one millisecond gives 1, so a running lock never reports 0.
  return static_cast<std::uint64_t>(std::chrono::ceil<std::chrono::minutes>(*gate.until - now).count());
}

namespace {

bool locked(const PairGate& gate, TimePoint now) { return gate.until && *gate.until > now; }

// The eviction group of a gate: lower goes first.
int eviction_group(const PairGate& gate, TimePoint now) {
  // Tested before the level, because record_denial raises the level as it sets a lock; the other
  // order would put running locks in group 2.
  if (locked(gate, now)) return 3;
  if (gate.level > 0) return 2;
  return tells_something(gate, now) ? 1 : 0;
}

}  // namespace

bool tells_something(const PairGate& gate, TimePoint now) {
  if (locked(gate, now) || gate.level > 0) return true;
  return std::any_of(gate.failures.begin(), gate.failures.end(), [&](TimePoint failure) {
    auto age = failure >= now ? Clock::duration::zero() : now - failure;
    return std::chrono::duration_cast<std::chrono::seconds>(age) < kRejectionWindow;
  });
}

void evict_over_cap(Gates& gates, std::size_t cap, TimePoint now, std::string_view keep) {
  while (gates.size() > cap) {
    auto victim = gates.end();
    // Pairs compare by group first, then by last use: {1, 90} goes before {2, 5}.
    std::pair<int, std::uint64_t> lowest{4, 0};
    for (auto it = gates.begin(); it != gates.end(); ++it) {
      if (it->first == keep) continue;
      std::pair<int, std::uint64_t> rank{eviction_group(it->second, now), it->second.used};
      if (victim == gates.end() || rank < lowest) {
        victim = it;
        lowest = rank;
      }
    }
    // Reached when only `keep` is left, as with a cap of 0; without this return the loop would
    // erase the end iterator.
    if (victim == gates.end()) return;
    gates.erase(victim);
  }
}

StoredPairGate to_stored(const PairGate& gate, TimePoint now, std::uint64_t now_ms) {
  StoredPairGate stored{gate.name, {}, gate.until ? gate.until_unix_ms : 0, gate.level};
  stored.denied_unix_ms.reserve(gate.failures.size());
  // A failure 12,000 ms old at `now_ms` 1,000,000 is stored as 988,000.
  for (TimePoint failure : gate.failures) stored.denied_unix_ms.push_back(saturating_sub(now_ms, age_ms(failure, now)));
  return stored;
}

PairGate from_stored(const StoredPairGate& stored, TimePoint now, std::uint64_t now_ms) {
  PairGate gate{stored.name, {}, std::nullopt, 0, stored.level, 0};
  for (std::uint64_t denied : stored.denied_unix_ms) {
    // A stored time ahead of the wall clock gets age 0, so it counts as a fresh rejection.
    std::uint64_t age = saturating_sub(now_ms, denied);
    if (age <= kLoadedFailureMaxAgeMs) gate.failures.push_back(now - milliseconds(age));
  }
  // The clamped end goes into both `until_unix_ms` and `until`, so the announced end matches the
  // enforced one. A stored 0 yields no lock.
  std::uint64_t limit = std::min(stored.until_unix_ms, saturating_add(now_ms, kLongestLockMs));
  gate.until_unix_ms = limit;
  if (now_ms < limit) gate.until = now + milliseconds(limit - now_ms);
  return gate;
}

core::Result<StoredGates> parse_stored_gates(std::string_view text) {
  auto document = core::parse_json(text);
  if (!document) return core::fail(document.error().wrap("pairing-limits.json okunamadı"));
  if (!document->is_object()) return core::fail(format_error("bir nesne değil"));
  StoredGates gates;
  for (const auto& [client_id, value] : document->items()) {
    auto gate = parse_gate(value);
    // One bad gate rejects the whole text; load_pairing then turns connections off rather than
    // loading the rest.
    if (!gate) return core::fail(gate.error());
    gates.emplace(client_id, std::move(*gate));
  }
  return gates;
}

std::string stored_gates_json(const StoredGates& gates) {
  Json document = Json::object();
  for (const auto& [client_id, gate] : gates) {
    Json object = Json::object();
    object["name"] = gate.name;
    object["denied_unix_ms"] = gate.denied_unix_ms;
    object["until_unix_ms"] = gate.until_unix_ms;
    object["level"] = gate.level;
    document[client_id] = std::move(object);
  }
  return core::dump_json(document, -1);
}

std::string advertised_lock_key(std::string_view client_id) {
  auto bytes = reinterpret_cast<const std::uint8_t*>(client_id.data());
  // Hashes exactly the id's bytes, without a terminator. Ids sharing these 16 digits would share
  // one entry in advertised_locks.
  return "lock-" + core::sha256_hex({bytes, client_id.size()}).substr(0, 16);
}

}  // namespace halvo::state
