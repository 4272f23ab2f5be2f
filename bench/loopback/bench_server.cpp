/*
 * Builds two kinds of server on the runtime's contexts: the agent's own control server over a
 * paired in-memory setup, and a bare echo loop for comparison. Each start function spawns a
 * detached accept loop and returns at once, so failures inside a loop do not reach the caller.
 * Accepted sockets are placed on a worker's context, and one coroutine then owns each echo
 * connection until a read fails. The runtime is held by reference and must outlive both loops.
 */
#include "loopback/bench_server.h"

#include <functional>
#include <optional>
#include <stdexcept>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/as_tuple.hpp>
#include <boost/asio/ssl/stream_base.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include "agent/server/listener.h"
#include "agent/server/tls_config.h"
#include "agent/server/upgrade.h"
#include "agent/trust/certificate.h"
#include "agent/trust/pair_store.h"
#include "input/key_table.h"
#include "input/latency_activity.h"

namespace halvo::bench {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
// Makes an awaited operation return its error in a tuple instead of throwing, so a closed
// connection ends a coroutine through a plain check.
constexpr auto kTuple = asio::experimental::as_tuple(asio::use_awaitable);

// Accepts every command and does nothing, so the agent's server can be measured without the cost
// of injection.
class NullInputBackend : public input::InputBackend {
 public:
  void apply(const input::InputCommand&) override {}
  void release_all() override {}
  std::vector<std::string> warnings() const override { return {}; }
};

// Wraps the server's loop in an awaitable<void> that owns the listener and context while it runs.
asio::awaitable<void> serve_agent(tcp::acceptor listener, server::ServerContext context) {
  co_await server::serve_listener_with_accessibility(std::move(listener), std::move(context));
}

// Moves the pointer a pixel to and fro, one move per call, as the agent posts a relative move.
class PointerMover {
 public:
  explicit PointerMover(std::shared_ptr<input::X11EventSink> sink)
      : sink_(std::move(sink)), source_(sink_->create_event_source().value_or(input::EventSource{})) {}

  void move() {
    input::MouseEvent event;
    event.type = input::mouse_event_type::kMoved;
    // The flag starts false, so the moves go to x = 960, 961, 960 and so on. Consecutive positions
    // differ, so a repeated event never asks for the place it last asked for.
    event.point = {there_ ? 961.0 : 960.0, 540.0};
    there_ = !there_;
    sink_->post_mouse(source_, event);
  }

 private:
  std::shared_ptr<input::X11EventSink> sink_;
  input::EventSource source_;
  bool there_ = false;
};

// What the control server does up to its connection loop (listener.cpp, connection_task.cpp), then
// only reading: Beast answers every ping while a read is pending.
asio::awaitable<void> echo_connection(server::ConnectionSocket socket, std::shared_ptr<server::TlsConfig> tls,
                                      EchoOptions options) {
  // Made before the handshake, so creating the event source is not part of the time per message.
  std::optional<PointerMover> mover;
  if (options.x11) mover.emplace(std::move(options.x11));
  server::ControlSocket ws(std::move(socket), *tls);
  // Bounds the TLS handshake; the WebSocket upgrade below gets a limit of its own.
  boost::beast::get_lowest_layer(ws).expires_after(server::ServerLimits{}.handshake);
  auto [handshake_error] = co_await ws.next_layer().async_handshake(asio::ssl::stream_base::server, kTuple);
  if (handshake_error) co_return;
  if (!co_await server::upgrade_control_socket(ws, server::ServerLimits{}.upgrade)) co_return;
  // Declared outside the loop so that it is held until the coroutine ends, and begun here because
  // the coroutine runs on the connection's thread.
  std::optional<input::LatencyActivity> latency;
  if (options.latency_activity) latency = input::LatencyActivity::begin();
  boost::beast::flat_buffer buffer;
  for (;;) {
    // Without this, each read would append to the earlier messages and on_message would be given
    // all of them.
    buffer.clear();
    auto [error, size] = co_await ws.async_read(buffer, kTuple);
    static_cast<void>(size);
    if (error) co_return;
    // As the connection does: the stream keeps a mark per message until it is taken.
    static_cast<void>(ws.next_layer().pop_was_text());
    if (mover) mover->move();
    if (options.on_message) {
      // The view points into the buffer, which the next turn clears: a callback that keeps the
      // text must copy it.
      options.on_message({static_cast<const char*>(buffer.data().data()), buffer.data().size()});
    }
  }
}

// Each call of the returned function asks the runtime for its next context, which spreads
// connections over the workers.
std::function<asio::io_context::executor_type()> placement(server::Runtime& runtime) {
  return [&runtime] { return runtime.next_io().get_executor(); };
}

// The accept loop as listener.cpp has it, connections placed the same way.
asio::awaitable<void> serve_echo(tcp::acceptor listener, std::shared_ptr<server::TlsConfig> tls,
                                 std::function<asio::io_context::executor_type()> place, EchoOptions options) {
  for (;;) {
    // The context is chosen before the connection arrives, so the new socket already belongs to
    // the worker that will serve it.
    auto [error, socket] = co_await listener.async_accept(place(), kTuple);
    if (error) co_return;
    // A socket that refuses the option is still served.
    boost::system::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    // Taken before the call below, which moves the socket: the order in which arguments are
    // evaluated is not fixed. Each connection gets its own copy of the options, and the copies
    // share one X11 sink.
    auto executor = socket.get_executor();
    asio::co_spawn(executor, echo_connection(std::move(socket), tls, options), asio::detached);
  }
}

}  // namespace

std::shared_ptr<state::AppState> bench_state(const std::string& token) {
  auto certificate = trust::create_certificate();
  if (!certificate) throw std::runtime_error(certificate.error().full_text());
  trust::Identity id{"5d0c7e1a-3b9f-4c2e-8a61-0f4d2b7c9e35", "Bench", certificate->cert_der, certificate->key_der,
                     trust::fingerprint(certificate->cert_der)};
  trust::PairStore store;
  // Must come before the store is moved into the state, which then knows the phone from its first
  // connection.
  if (auto paired = store.remember(kBenchClientId, "Bench", token); !paired) {
    throw std::runtime_error(paired.error().full_text());
  }
  // The job runner calls each job at once on the caller's thread, so no extra thread is involved.
  state::AppState::Parts parts{std::move(id),
                               std::move(store),
                               settings::Settings{},
                               std::make_shared<NullInputBackend>(),
                               [](std::function<void()> job) { job(); },
                               nullptr};
  return state::AppState::create(std::move(parts));
}

void start_agent(server::Runtime& runtime, tcp::acceptor listener, std::shared_ptr<state::AppState> state) {
  server::ServerContext context;
  context.state = std::move(state);
  // Reports the permission as granted, whatever the desktop says.
  context.accessibility = [] { return true; };
  context.blocking = &runtime.blocking();
  context.connection_executor = placement(runtime);
  asio::co_spawn(runtime.io(), serve_agent(std::move(listener), std::move(context)), asio::detached);
}

void start_echo(server::Runtime& runtime, tcp::acceptor listener, std::shared_ptr<state::AppState> state,
                EchoOptions options) {
  // Made before anything is spawned, so a bad TLS setup throws to the caller.
  auto tls = server::server_config(*state);
  if (!tls) throw std::runtime_error(tls.error().full_text());
  asio::co_spawn(runtime.io(), serve_echo(std::move(listener), std::move(*tls), placement(runtime), std::move(options)),
                 asio::detached);
}

}  // namespace halvo::bench
