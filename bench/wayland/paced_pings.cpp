#include "paced_pings.h"

#include <chrono>
#include <exception>
#include <memory>

#include "halvo-phone/messages.h"
#include "loopback/pipelined.h"
#include "loopback/server_process.h"
#include "protocol/envelope.h"

namespace halvo::bench {
namespace {

using std::chrono::milliseconds;

// Relative moves around a square, as the loopback benchmark sends them: the summed moves still move
// the pointer, and it ends where it started.
std::vector<std::string> square_moves() {
  constexpr int kSide = 16;
  constexpr float kStep = 4;
  const float steps[4][2] = {{kStep, 0}, {0, kStep}, {-kStep, 0}, {0, -kStep}};
  phone::Messages m;
  std::vector<std::string> out;
  for (const auto& step : steps) {
    for (int i = 0; i < kSide; ++i) out.push_back(protocol::encode(m.move(step[0], step[1])));
  }
  return out;
}

std::string hello(const std::string& client_id, const std::string& token) {
  phone::Messages m;
  return protocol::encode(m.hello(client_id, "Bench phone", token));
}

}  // namespace

std::vector<PacedRound> paced_pings(std::uint16_t port, const std::string& client_id, const std::string& token,
                                    int rounds, double seconds, std::string& failure) {
  std::vector<PacedRound> out;
  try {
    ServerProcess floor_server(HALVO_BENCH_SERVER, "echo");
    PipelinedPhone agent(port, hello(client_id, token), true);
    PipelinedPhone floor(floor_server.port(), hello(client_id, floor_server.token()), false);
    const auto duration = milliseconds(static_cast<long>(seconds * 1000));
    // Paced runs put what is due into one write, up to a phone's burst, as the loopback runs do.
    const StreamPlan plan{1000, 256, duration, milliseconds(10), square_moves(), {}};
    for (int r = 0; r < rounds; ++r) {
      PacedRound round;
      for (int which = 0; which < 2; ++which) {
        const bool agent_turn = (which == 0) == (r % 2 == 0);
        // The phone that waits keeps its connection alive, as a phone between runs would.
        (agent_turn ? floor : agent).keep_alive();
        const StreamResult result = (agent_turn ? agent : floor).stream(plan);
        if (!result.failure.empty()) {
          failure = (agent_turn ? "agent: " : "floor: ") + result.failure;
          return {};
        }
        (agent_turn ? round.agent_p50 : round.floor_p50) = percentile(result.rtt_us, 0.50);
        (agent_turn ? round.agent_p99 : round.floor_p99) = percentile(result.rtt_us, 0.99);
        if (agent_turn) round.agent_handled = result.handled_per_second();
      }
      out.push_back(round);
    }
  } catch (const std::exception& e) {
    failure = e.what();
    return {};
  }
  return out;
}

}  // namespace halvo::bench
