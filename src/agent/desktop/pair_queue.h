#pragma once
// The hand-off between a thread that needs the user's pairing decision and the event loop that shows
// the window. The asking thread blocks; the loop takes requests one at a time, oldest first.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "agent/state/interface_flags.h"
#include "core/cancel.h"

namespace halvo::desktop {

using Clock = std::chrono::steady_clock;

// One request waiting for (or shown in) a pairing window. Dropping it unanswered closes the reply,
// which the asking thread reads as a refusal.
// What the desktop notification of a request names.
struct PairingDetails {
  std::string phone_name;
  std::string code;
};

struct PairRequest {
  std::promise<bool> reply;
  std::string html;
  PairingDetails details;
  std::uint64_t id = 0;
  core::CancelToken cancel;
  Clock::time_point deadline;

  // Sends the answer; a second answer is impossible because the request is consumed by the caller.
  void answer(bool approved) { reply.set_value(approved); }
  bool withdrawn(Clock::time_point now) const { return cancel.is_cancelled() || now >= deadline; }
};

// The requests waiting for the loop, oldest first. One per run, made by the start-up beside the
// flags it reads (whether the loop runs) and wakes the loop through.
struct PairQueue {
  explicit PairQueue(state::InterfaceFlags& interface_flags) : flags(interface_flags) {}

  // Blocks the calling thread (never the loop's) until the user answers, the request expires or
  // `cancel` fires; true only for an approval. Refuses at once when the loop is not running.
  bool pairing(std::string html, const core::CancelToken& cancel, Clock::time_point deadline,
               PairingDetails details = {});

  state::InterfaceFlags& flags;
  std::mutex mutex;
  std::deque<PairRequest> requests;
  std::atomic<std::uint64_t> REQUEST_ID{0};
};

// The request number of a "pair:" message: decimal digits with an optional leading '+', fitting in
// 64 bits; anything else is no number.
std::optional<std::uint64_t> parse_request_number(std::string_view text);

// Remaining time as minutes:seconds, each at least two digits, rounded up to whole seconds and never
// below zero (90 s give "01:30", 119.2 s give "02:00").
std::string countdown_text(Clock::duration remaining);

}  // namespace halvo::desktop
