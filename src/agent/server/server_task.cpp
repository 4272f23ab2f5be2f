// The pieces of the control server that the start-up calls: the platform's accessibility answer and
// what happens once the server has stopped.

#include <utility>

#include <boost/asio/this_coro.hpp>

#include "agent/server/listener.h"
#include "core/log.h"
#include "input/event_backend.h"

namespace halvo::server {

namespace asio = boost::asio;

asio::awaitable<core::Error> serve_listener(asio::ip::tcp::acceptor listener, ServerContext context,
                                            std::shared_ptr<const input::EventBackend> input) {
  context.accessibility = [input = std::move(input)] { return input->accessibility_granted(); };
  co_return co_await serve_listener_with_accessibility(std::move(listener), std::move(context));
}

void server_stopped(state::AppState& state, const core::Error& error) {
  state.disable_connections();
  log::error("halvo", "kontrol sunucusu durdu", {{"error", error.full_text()}});
}

asio::awaitable<void> run_control_server(asio::ip::tcp::acceptor listener, ServerContext context,
                                         std::shared_ptr<const input::EventBackend> input) {
  auto state = context.state;
  // The listener belongs to serve_listener's frame, which is gone (and the listener closed) once
  // the error is back here.
  auto error = co_await serve_listener(std::move(listener), std::move(context), std::move(input));
  // Stopped on purpose, as the agent quits: nothing failed.
  if ((co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none) co_return;
  server_stopped(*state, error);
}

}  // namespace halvo::server
