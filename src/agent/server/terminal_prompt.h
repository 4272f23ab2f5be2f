#pragma once
// Pairing answered from a terminal: when the agent runs without its interface (no display), a person
// at the computer answers with `halvo approve`, which talks to the agent over its per-user local
// socket (the one of the reopen message). The rules are the window's: the oldest request first, one
// answer per request, nothing after its deadline or once the phone has withdrawn it.
//
// The exchange is two short lines, each on a connection of its own so that no connection waits for a
// person: "approve" gets the waiting request ({"id","name","code","seconds"} as JSON) or "none";
// "answer ID yes|no" gets "ok" when request ID took that answer, or "gone".

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "agent/server/pairing_prompt.h"

namespace halvo::server {

struct PendingPairing {
  std::uint64_t id = 0;
  std::string phone_name;
  std::string code;
  std::chrono::steady_clock::duration left{};
};

class TerminalPrompt final : public PairingPrompt {
 public:
  bool ask(const PairingQuestion& question, const core::CancelToken& cancel) override;

  // The oldest request still waiting for its answer.
  std::optional<PendingPairing> pending(std::chrono::steady_clock::time_point now) const;
  // True when request `id` was waiting and takes this answer; a second answer gets false.
  bool answer(std::uint64_t id, bool approved);
  // One line of the exchange (without its line feed) and the reply (without one); nothing for a
  // line that is not part of it.
  std::optional<std::string> reply(std::string_view line);

 private:
  struct Entry {
    PendingPairing pairing;
    std::chrono::steady_clock::time_point deadline;
    std::optional<bool> answer;
  };

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Entry> waiting_;
  std::uint64_t next_id_ = 1;
};

// The client's side: the request line's reply read back; nothing when it is not one.
std::optional<PendingPairing> parse_pending(std::string_view reply);

}  // namespace halvo::server
