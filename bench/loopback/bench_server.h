#pragma once
// The two servers the loopback benchmark measures, run in a process of their own so that its memory
// and processor time are the server's alone. Both bind 127.0.0.1 on a free port and use the same TLS
// configuration, socket options and WebSocket settings:
//  - agent: the control server with a paired phone and an injector that does nothing;
//  - echo:  TLS, the WebSocket upgrade and a read loop that discards every message, so it answers
//           pings and nothing else: the floor that TLS, WebSocket and loopback cost on this machine;
//  - echo with X: the same, plus one pointer move per message posted through the agent's X11 sink,
//           as the agent posts a move: the floor with what injecting costs, and nothing else of the agent;
//  - echo with the latency activity: the floor, its connection thread set as the agent sets the
//           thread of a phone in control (short timer slack and scheduler slice).

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/ip/tcp.hpp>

#include "agent/server/runtime.h"
#include "agent/state/app_state.h"
#include "input/linux/x11_event_sink.h"

namespace halvo::bench {

inline constexpr std::string_view kBenchClientId = "bench-phone";

// An application state with a fresh identity, the bench phone paired with `token`, and a null
// injector.
std::shared_ptr<state::AppState> bench_state(const std::string& token);

// Both servers run on the agent's runtime as the agent does: the accept loop on the runtime's first
// context (where `listener` must be made), each connection on the next worker's context in turn.

// Spawns the accept loop of the agent's control server.
void start_agent(server::Runtime& runtime, boost::asio::ip::tcp::acceptor listener,
                 std::shared_ptr<state::AppState> state);

struct EchoOptions {
  std::shared_ptr<input::X11EventSink> x11;  // when set, every message the server reads moves the pointer there
  bool latency_activity = false;             // each connection holds one once its upgrade is done
  // When set, is given every message the server reads, on the connection's thread.
  std::function<void(std::string_view)> on_message = {};
};

// Spawns the accept loop of the echo server; `state` only supplies the TLS identity.
void start_echo(server::Runtime& runtime, boost::asio::ip::tcp::acceptor listener,
                std::shared_ptr<state::AppState> state, EchoOptions options = {});

}  // namespace halvo::bench
