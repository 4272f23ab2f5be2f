#pragma once
// The control server: the accept loop that decides which TCP connections are admitted at all, and
// per admitted connection a task that completes TLS and the WebSocket upgrade and then runs the
// connection loop.

#include <chrono>
#include <cstddef>
#include <memory>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "agent/server/server_context.h"
#include "core/error.h"

namespace halvo::input {
class EventBackend;
}

namespace halvo::server {

struct ServerLimits {
  // From the start of a connection's task to the end of its TLS handshake.
  std::chrono::steady_clock::duration handshake = std::chrono::seconds(5);
  // From the end of the TLS handshake to the open WebSocket, request parsing included.
  std::chrono::steady_clock::duration upgrade = std::chrono::seconds(5);
  // Connections open at the same time; one more is closed at once.
  std::size_t connections = 16;
};

// Runs the accept loop on `listener` (bound and listening) until the server cannot continue, and
// returns why: the TLS configuration was refused, or accepting failed. The listener is closed when
// this returns. `context.accessibility` answers whether input may be injected; it and the rest of
// the context are shared by every connection.
boost::asio::awaitable<core::Error> serve_listener_with_accessibility(boost::asio::ip::tcp::acceptor listener,
                                                                      ServerContext context, ServerLimits limits = {});

// The same, with the input backend answering the accessibility question.
boost::asio::awaitable<core::Error> serve_listener(boost::asio::ip::tcp::acceptor listener, ServerContext context,
                                                   std::shared_ptr<const input::EventBackend> input);

// What follows a stopped server: connections off (so the window and the announcement show them off),
// any session ended with "connections-disabled", and the error logged. The agent keeps running.
void server_stopped(state::AppState& state, const core::Error& error);

// The start-up's server task: serve_listener, then server_stopped with its error, unless the task was
// cancelled (the agent is quitting).
boost::asio::awaitable<void> run_control_server(boost::asio::ip::tcp::acceptor listener, ServerContext context,
                                                std::shared_ptr<const input::EventBackend> input);

}  // namespace halvo::server
