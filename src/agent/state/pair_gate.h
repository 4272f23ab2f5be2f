#pragma once
// Pairing attempt limits of one phone: rejections are counted, five within a minute lock the phone
// out, and each further lockout lasts twice as long as the one before (up to 2,560 minutes). The
// rules here are pure; AppState keeps the gates, their lock and the file.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/state/time.h"
#include "core/error.h"

namespace halvo::state {

// A failure counts while its age in whole seconds is below this.
inline constexpr std::chrono::seconds kRejectionWindow{60};
inline constexpr std::size_t kRejectionsForLockout = 5;
// The longest lock accepted from the file, measured from the time of loading, so that a wrong clock
// cannot lock a phone out for longer than the longest lockout after a restart.
inline constexpr std::uint64_t kLongestLockMs = 153'600'000;
// Failures loaded from the file are kept up to this age in milliseconds.
inline constexpr std::uint64_t kLoadedFailureMaxAgeMs = 59'999;
// The most gates kept at once. Every pairing request with a new client id makes a gate, so without a
// bound anyone on the network could grow the table, and the file, without limit.
inline constexpr std::size_t kMaxGates = 1024;
// The file of kMaxGates gates with the longest ids and names, every byte escaped, is under 2.5 MiB.
inline constexpr std::size_t kMaxLimitsBytes = 4 * 1024 * 1024;

struct PairGate {
  std::string name;                 // as last seen in a pairing request; empty when unknown
  std::vector<TimePoint> failures;  // recent rejections, oldest first
  std::optional<TimePoint> until;   // end of the current lockout
  std::uint64_t until_unix_ms = 0;  // the same end on the wall clock, for the file and the announcement
  std::uint32_t level = 0;          // lockouts so far; selects the next length
  std::uint64_t used = 0;           // when it was last asked about, in the table's own order; for eviction
};

// The saved form of a gate, member for member as in "pairing-limits.json".
struct StoredPairGate {
  std::string name;
  std::vector<std::uint64_t> denied_unix_ms;
  std::uint64_t until_unix_ms = 0;
  std::uint32_t level = 0;

  bool operator==(const StoredPairGate&) const = default;
};

using Gates = std::map<std::string, PairGate, std::less<>>;
using StoredGates = std::map<std::string, StoredPairGate, std::less<>>;

// 10 × 2^min(level, 8) minutes.
std::chrono::minutes lockout_length(std::uint32_t level);

// Records one rejection at `now` (`now_ms` on the wall clock). Returns false, changing nothing, while
// a lock is running: rejections during a lockout are not counted and nothing needs saving.
bool record_denial(PairGate& gate, TimePoint now, std::uint64_t now_ms);

// Whole minutes left in the lockout, rounded up; nothing when not locked. A lock that has ended is
// cleared.
std::optional<std::uint64_t> wait_minutes(PairGate& gate, TimePoint now);

// Whether the gate carries anything worth keeping: a running lock, a past lockout (its level) or a
// rejection that still counts. One that tells nothing is not saved.
bool tells_something(const PairGate& gate, TimePoint now);

// Drops gates until at most `cap` remain, never the one of `keep`. The least telling go first (those
// that tell nothing, then those with only recent rejections, then those whose lockout has ended, running
// locks last), the least recently used first within each group.
void evict_over_cap(Gates& gates, std::size_t cap, TimePoint now, std::string_view keep);

StoredPairGate to_stored(const PairGate& gate, TimePoint now, std::uint64_t now_ms);
PairGate from_stored(const StoredPairGate& stored, TimePoint now, std::uint64_t now_ms);

// The file's text: one compact object of client id → stored gate. Unknown members are ignored; the
// four members of a gate are required.
core::Result<StoredGates> parse_stored_gates(std::string_view text);
std::string stored_gates_json(const StoredGates& gates);

// The announcement key of a locked phone: "lock-" and the first 16 hex digits of the SHA-256 of its
// client id, so that the id itself is never published.
std::string advertised_lock_key(std::string_view client_id);

}  // namespace halvo::state
