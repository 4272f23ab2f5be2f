#pragma once
// One connection loop per accepted socket on 127.0.0.1, over real TLS with a fresh identity and a
// real application state, on the agent's runtime with two workers: each connection on one of them.
// The test does the TLS handshake and the upgrade itself,
// so only the connection loop and the pairing hand-off are under test here.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

#include "agent/server/connection_options.h"
#include "agent/server/pairing_prompt.h"
#include "agent/server/runtime.h"
#include "agent/state/app_state.h"
#include "fakes/recording_input_backend.h"
#include "input/volume.h"
#include "server/test_phone.h"
#include "support/temp_dir.h"

namespace halvo::testutil {

// Short limits so that time-outs show within a second or two.
server::ConnectionOptions quick_options();

// A volume that remembers its level; unreadable when told so.
class MemoryVolume : public input::VolumeControl {
 public:
  std::optional<float> master_volume() override {
    if (!readable) return std::nullopt;
    return level.load();
  }
  bool set_master_volume(float value) override {
    level = value;
    return true;
  }
  std::atomic<float> level{0.5f};
  std::atomic<bool> readable{true};
};

class ConnectionTest : public ::testing::Test {
 protected:
  // `input_timing` is the state's view of a latency capture; none by default.
  explicit ConnectionTest(std::shared_ptr<state::InputTiming> input_timing = nullptr);
  ~ConnectionTest() override;

  // Starts accepting; every connection runs with `options` and the fixture's prompt.
  void serve(server::ConnectionOptions options = quick_options());
  // Saves a pairing for `client_id` directly in the store and returns its token.
  std::string pair_directly(const std::string& client_id);
  // How many connection loops have returned so far, waiting up to `patience` for `count`.
  int await_ended(int count, std::chrono::milliseconds patience = std::chrono::seconds(5));
  // The results of the loops that have returned, in order.
  std::vector<core::Result<void>> results();
  // Runs a job on the fixture's blocking pool, as the agent does with the pairing-limits saves.
  state::Defer on_blocking_pool();
  // While held, the state's deferred jobs (a cancellation that found the session busy) wait here
  // instead of running, as they may on a loaded runtime; releasing posts them in order.
  void hold_deferred_jobs();
  void release_deferred_jobs();
  // A phone that has said Hello with a stored token and received its capabilities.
  std::unique_ptr<TestPhone> authenticated(const std::string& client_id, const std::string& token);

  halvo::testing::TempDir dir;
  std::shared_ptr<fakes::RecordingInputBackend> backend = std::make_shared<fakes::RecordingInputBackend>();
  std::shared_ptr<MemoryVolume> volume = std::make_shared<MemoryVolume>();
  std::shared_ptr<state::AppState> state;
  std::shared_ptr<server::PairingPrompt> prompt = server::no_interface_prompt();
  std::atomic<bool> accessible{true};
  // The latency capture the connections report to, when set before serve().
  std::shared_ptr<diagnostics::Diagnostics> capture;
  // The kernel's send buffer of each accepted socket, when set before serve(): small, a phone that
  // stops reading blocks the agent's writes after a few kilobytes.
  std::optional<int> send_buffer;
  std::string fingerprint;
  std::uint16_t port = 0;
  PhoneMessages messages_;

 private:
  std::unique_ptr<server::Runtime> runtime_ = server::Runtime::start(2, 2).value();
  std::unique_ptr<boost::asio::ssl::context> tls_;
  std::optional<boost::asio::ip::tcp::acceptor> acceptor_;
  std::mutex mutex_;
  std::condition_variable ended_;
  std::vector<core::Result<void>> results_;
  std::mutex deferred_mutex_;
  bool holding_deferred_ = false;
  std::vector<std::function<void()>> deferred_;
};

}  // namespace halvo::testutil
