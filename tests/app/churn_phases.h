#pragma once
// Connections to the agent that stop in a chosen phase of their start and are then dropped, drawn at
// random from a seeded generator so that a failing run can be replayed.

#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "app/churn_client.h"

namespace halvo::testing {

enum class ChurnPhase {
  tcp_only,           // TCP connected, nothing sent
  client_hello_part,  // a ClientHello cut short
  half_handshake,     // the whole ClientHello sent and the agent's answer begun, no client Finished
  mid_upgrade,        // TLS done, the upgrade request cut short (possibly before its first byte)
  upgraded,           // the WebSocket open, nothing or a ping exchanged
  authenticated,      // a paired phone's session claimed, possibly after input
  mid_message,        // a frame header announcing a payload, then part of that payload
  stalled_tcp,        // TCP connected and left until the agent's handshake limit drops it
  stalled_upgrade,    // TLS done, part of the request, left until the agent's upgrade limit drops it
};
inline constexpr std::size_t kChurnPhases = 9;

std::string_view phase_name(ChurnPhase phase);

struct ChurnPlan {
  ChurnPhase phase = ChurnPhase::tcp_only;
  CloseStyle close = CloseStyle::fin;
  std::uint32_t variant = 0;          // the choices inside the phase (where to cut, how to end)
  std::chrono::milliseconds hold{0};  // how long the connection stays in its phase before the drop
};

// `count` connections: the first `stalled` of them stall, the rest stop in a phase drawn at random.
std::vector<ChurnPlan> draw_plans(std::mt19937_64& random, std::size_t count, std::size_t stalled);

// Who the churning connections authenticate as.
struct ChurnTarget {
  std::uint16_t port = 0;
  std::string client_id;
  std::string name;
  std::string token;
};

struct ChurnResult {
  std::string failure;                      // empty when the connection reached its phase (and, stalled, was dropped)
  std::chrono::milliseconds agent_drop{0};  // stalled phases: how long the agent took to drop it
};

// Opens one connection, takes it to its phase, holds it there and drops it.
ChurnResult run_plan(const ChurnTarget& target, const ChurnPlan& plan);

}  // namespace halvo::testing
