#pragma once
// A control server on 127.0.0.1 with a real identity and application state, for tests that talk to it
// over the network. It runs on the agent's runtime with two workers: each connection on one of them.

#include <gtest/gtest.h>

#include <cstdint>
#include <future>
#include <memory>
#include <optional>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "agent/server/listener.h"
#include "agent/server/runtime.h"
#include "agent/state/app_state.h"
#include "agent/trust/identity.h"
#include "fakes/memory_credential_store.h"
#include "fakes/recording_input_backend.h"
#include "support/temp_dir.h"

namespace halvo::testutil {

class ServerTest : public ::testing::Test {
 protected:
  void TearDown() override;

  // Opens the identity in the temporary directory; a test may spoil it before make_state.
  trust::Identity open_identity();
  std::shared_ptr<state::AppState> make_state(trust::Identity identity);

  // Starts serving `state` on a fresh port with `limits`.
  void start(std::shared_ptr<state::AppState> state, server::ServerLimits limits = quick_limits());
  // Starts serving on a listener the test prepared.
  void start_on(boost::asio::ip::tcp::acceptor listener, std::shared_ptr<state::AppState> state,
                server::ServerLimits limits = quick_limits());
  // The error that stopped the server, once it has stopped (waits at most a few seconds).
  std::optional<core::Error> stopped();

  static server::ServerLimits quick_limits();

  halvo::testing::TempDir dir;
  fakes::MemoryCredentialStore credentials;
  std::shared_ptr<state::AppState> state;
  std::uint16_t port = 0;
  std::unique_ptr<server::Runtime> runtime = server::Runtime::start(2, 1).value();
  boost::asio::io_context& io = runtime->io();  // the listener's

 private:
  std::future<core::Error> stopped_;
};

}  // namespace halvo::testutil
