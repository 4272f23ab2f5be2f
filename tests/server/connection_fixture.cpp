/*
 * Runs the agent's real connection code behind a loopback listener, so that a test can talk to it
 * as a phone would. The constructor builds the application state, the TLS context and a bound
 * port. serve() then starts an accept loop that gives each socket a coroutine of its own: TLS
 * handshake, upgrade, connection loop. Finished loops leave their results in a list under a mutex,
 * which await_ended() and results() read from the test's thread. A second mutex guards the state's
 * deferred jobs, which a test can hold back and release.
 */
#include "server/connection_fixture.h"

#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "agent/server/control_socket.h"
#include "agent/server/upgrade.h"
#include "agent/trust/certificate.h"
#include "agent/trust/tls_context.h"

namespace halvo::testutil {
namespace asio = boost::asio;
namespace beast = boost::beast;
using asio::ip::tcp;

namespace {

// Made on first use and then shared by every fixture in the process, so they all present the same
// fingerprint.
const trust::CertificateAndKey& certificate() {
  static const trust::CertificateAndKey made = *trust::create_certificate();
  return made;
}

asio::awaitable<core::Result<void>> serve_one(server::ConnectionSocket socket, asio::ssl::context& tls,
                                              std::shared_ptr<const server::ServerContext> context,
                                              server::ConnectionOptions options) {
  // Read before the socket is moved into the stream on the next line.
  const server::Endpoint peer = socket.remote_endpoint();
  server::ControlSocket ws(std::move(socket), tls);
  co_await ws.next_layer().async_handshake(asio::ssl::stream_base::server, asio::use_awaitable);
  // A failed upgrade ends with a default result, and still counts as an ended connection in
  // await_ended().
  if (!co_await server::upgrade_control_socket(ws, std::chrono::seconds(5))) co_return core::Result<void>{};
  co_return co_await server::connection_with_options(std::move(ws), peer, std::move(context), options);
}

}  // namespace

// Tests choose their own timings around these numbers: an injection stalled for 1500 ms, for
// instance, outlasts the 1000 ms idle limit.
server::ConnectionOptions quick_options() {
  server::ConnectionOptions options;
  options.authentication = std::chrono::milliseconds(1500);
  options.idle = std::chrono::milliseconds(1000);
  options.heartbeat = std::chrono::milliseconds(300);
  options.tick = std::chrono::milliseconds(100);
  return options;
}

ConnectionTest::ConnectionTest(std::shared_ptr<state::InputTiming> input_timing) {
  const auto& made = certificate();
  fingerprint = trust::fingerprint(made.cert_der);
  auto* io = &runtime_->io();
  state::AppState::Parts parts{trust::Identity{"0b6f4a52-8c1e-4d7a-9a35-2f1d7c9e0a11", "Masa", made.cert_der,
                                               made.key_der, fingerprint},
                               trust::PairStore(dir.path() / "paired.json"),
                               settings::Settings{},
                               backend,
                               [this, io](std::function<void()> job) {
                                 // The flag and the list change under one lock, so a job is either
                                 // held or posted. Posting also means that it never runs inside
                                 // the call that deferred it.
                                 std::lock_guard lock(deferred_mutex_);
                                 if (holding_deferred_) {
                                   deferred_.push_back(std::move(job));
                                 } else {
                                   asio::post(*io, std::move(job));
                                 }
                               },
                               std::move(input_timing)};
  state = state::AppState::create(std::move(parts));
  tls_ = std::make_unique<asio::ssl::context>(trust::server_context(made.cert_der, made.key_der)->release());
  // Port 0 lets the system pick a free one. The socket listens from here on, so a phone that
  // connects before serve() waits in the backlog.
  acceptor_.emplace(*io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  port = acceptor_->local_endpoint().port();
}

ConnectionTest::~ConnectionTest() {
  // Stopping the runtime destroys its pending work, which drops every connection, which in turn
  // cancels any prompt still open. The listening socket goes before the contexts do.
  runtime_->shutdown(std::chrono::milliseconds(0));
  acceptor_.reset();
  // Done by hand because the mutexes and lists are declared after runtime_ and would otherwise be
  // destroyed before it, while its handlers still use them.
  runtime_.reset();
}

// The prompt, volume and capture are copied now, so a test must replace them before this call;
// accessible is read anew each time it is asked for.
void ConnectionTest::serve(server::ConnectionOptions options) {
  auto context = std::make_shared<server::ServerContext>();
  context->state = state;
  context->prompt = prompt;
  context->accessibility = [this] { return accessible.load(); };
  context->blocking = &runtime_->blocking();
  context->volume = std::make_shared<input::VolumeWorker>(volume);
  context->diagnostics = capture;
  auto accept = [this, context, options]() -> asio::awaitable<void> {
    for (;;) {
      auto [ec, socket] = co_await acceptor_->async_accept(runtime_->next_io().get_executor(),
                                                           asio::experimental::as_tuple(asio::use_awaitable));
      // An accept error ends the loop for good.
      if (ec) co_return;
      if (send_buffer) socket.set_option(asio::socket_base::send_buffer_size(*send_buffer), ec);
      // Taken first, since the socket is moved from in the same call that needs its executor.
      auto executor = socket.get_executor();
      // The handler also runs when the handshake throws; the exception is dropped and a default
      // result recorded.
      asio::co_spawn(executor, serve_one(std::move(socket), *tls_, context, options),
                     [this](std::exception_ptr, core::Result<void> result) {
                       std::lock_guard lock(mutex_);
                       results_.push_back(std::move(result));
                       ended_.notify_all();
                     });
    }
  };
  // Passing the lambda itself, not its result, makes co_spawn keep the captures alive as long as
  // the coroutine runs.
  asio::co_spawn(runtime_->io(), accept, asio::detached);
}

std::unique_ptr<TestPhone> ConnectionTest::authenticated(const std::string& client_id, const std::string& token) {
  auto phone = std::make_unique<TestPhone>(port);
  EXPECT_TRUE(phone->connected());
  phone->send(messages_.hello(client_id, "Telefon", token));
  auto capabilities = phone->receive();
  EXPECT_TRUE(capabilities && capabilities->has_capabilities());
  return phone;
}

void ConnectionTest::hold_deferred_jobs() {
  std::lock_guard lock(deferred_mutex_);
  holding_deferred_ = true;
}

void ConnectionTest::release_deferred_jobs() {
  std::lock_guard lock(deferred_mutex_);
  holding_deferred_ = false;
  // Posted under the lock, so a job deferred meanwhile queues behind the held ones.
  for (auto& job : deferred_) asio::post(runtime_->io(), std::move(job));
  deferred_.clear();
}

state::Defer ConnectionTest::on_blocking_pool() {
  return [this](std::function<void()> job) { asio::post(runtime_->blocking(), std::move(job)); };
}

std::string ConnectionTest::pair_directly(const std::string& client_id) {
  std::string token = trust::PairStore::random_token();
  auto saved = state->with_store([&](trust::PairStore& store) { return store.remember(client_id, "Telefon", token); });
  EXPECT_TRUE(saved.has_value());
  return token;
}

// Returns the real number, which is below `count` after a time-out and may be above it: with two
// loops ended, await_ended(1) gives 2.
int ConnectionTest::await_ended(int count, std::chrono::milliseconds patience) {
  std::unique_lock lock(mutex_);
  ended_.wait_for(lock, patience, [&] { return static_cast<int>(results_.size()) >= count; });
  return static_cast<int>(results_.size());
}

std::vector<core::Result<void>> ConnectionTest::results() {
  std::lock_guard lock(mutex_);
  return results_;
}

}  // namespace halvo::testutil
