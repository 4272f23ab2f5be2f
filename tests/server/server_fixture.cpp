/*
 * Runs a real control server inside the test process. A test opens an identity, builds the state
 * from it and starts serving; the accept loop then runs as a coroutine on `io`, while each
 * connection gets the next worker's executor. The loop's final error travels through a promise to
 * stopped(), which the test's own thread reads.
 */
#include "server/server_fixture.h"

#include <chrono>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/address_v4.hpp>

#include "agent/trust/pair_store.h"

namespace halvo::testutil {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

asio::awaitable<void> serve_and_record(tcp::acceptor listener, server::ServerContext context,
                                       server::ServerLimits limits, std::shared_ptr<std::promise<core::Error>> done) {
  auto error = co_await server::serve_listener_with_accessibility(std::move(listener), std::move(context), limits);
  done->set_value(std::move(error));
}

}  // namespace

// Ends the runtime while the fixture, and the members of a class derived from it, still exist for
// its tasks. `io` refers into the runtime and must not be used afterwards.
void ServerTest::TearDown() { runtime.reset(); }

trust::Identity ServerTest::open_identity() {
  auto opened = trust::Identity::open(dir.path(), credentials, "Masa");
  if (!opened) throw std::runtime_error(opened.error().full_text());
  return std::move(*opened);
}

std::shared_ptr<state::AppState> ServerTest::make_state(trust::Identity identity) {
  // The empty function drops each job it is handed, so work the state passes to it never runs
  // here.
  state::AppState::Parts parts{std::move(identity),          trust::PairStore(dir.path() / "paired.json"),
                               settings::Settings{},         std::make_shared<fakes::RecordingInputBackend>(),
                               [](std::function<void()>) {}, nullptr};
  return state::AppState::create(std::move(parts));
}

server::ServerLimits ServerTest::quick_limits() {
  server::ServerLimits limits;
  limits.handshake = std::chrono::seconds(2);
  limits.upgrade = std::chrono::seconds(2);
  return limits;
}

void ServerTest::start(std::shared_ptr<state::AppState> served, server::ServerLimits limits) {
  // Port 0 lets the system pick a free port. The acceptor already listens once constructed, so a
  // phone may connect as soon as start() returns.
  tcp::acceptor listener(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  start_on(std::move(listener), std::move(served), limits);
}

void ServerTest::start_on(tcp::acceptor listener, std::shared_ptr<state::AppState> served,
                          server::ServerLimits limits) {
  state = std::move(served);
  boost::system::error_code ignored;
  // Read before the listener is moved into the coroutine; on an error the port is 0.
  port = listener.local_endpoint(ignored).port();
  auto done = std::make_shared<std::promise<core::Error>>();
  stopped_ = done->get_future();
  server::ServerContext context;
  context.state = state;
  context.accessibility = [] { return true; };
  context.connection_executor = [runtime = runtime.get()] { return runtime->next_io().get_executor(); };
  asio::co_spawn(io, serve_and_record(std::move(listener), std::move(context), limits, done), asio::detached);
}

std::optional<core::Error> ServerTest::stopped() {
  // Nothing means the server was still running after five seconds. get() empties the future, so an
  // error can be fetched only once per start.
  if (stopped_.wait_for(std::chrono::seconds(5)) != std::future_status::ready) return std::nullopt;
  return stopped_.get();
}

}  // namespace halvo::testutil
