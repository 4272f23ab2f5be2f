#pragma once
// Pings at 1,000 frames/s on a compositor: the loopback benchmark's paced run (bench/loopback), with
// the agent on the compositor's backend against the same floor (`halvo-bench-server echo`, a TLS
// WebSocket server that only reads). Rounds alternate the two.

#include <cstdint>
#include <string>
#include <vector>

namespace halvo::bench {

struct PacedRound {
  double agent_p50 = 0, agent_p99 = 0, floor_p50 = 0, floor_p99 = 0;
  double agent_handled = 0;  // frames per second the agent took
};

// `port` is the agent's, where a phone paired as `client_id` with `token` connects; the agent must
// hold no other session of it by then. Empty with `failure` set when a run did not complete.
std::vector<PacedRound> paced_pings(std::uint16_t port, const std::string& client_id, const std::string& token,
                                    int rounds, double seconds, std::string& failure);

}  // namespace halvo::bench
