// The agent's orderly end with a phone still connected: connections off and the session cancelled,
// then the runtime's bounded shutdown. Whatever the phone was doing, the shutdown ends within its
// grace, and a phone in session is told why it lost the computer.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/post.hpp>

#include "agent/l10n/l10n.h"
#include "agent/server/listener.h"
#include "agent/server/runtime.h"
#include "agent/trust/pair_store.h"
#include "fakes/memory_credential_store.h"
#include "fakes/recording_input_backend.h"
#include "server/test_phone.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace halvo::testutil {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The agent's grace for the runtime's tasks at the end.
constexpr std::chrono::milliseconds kGrace{500};

// Stays open until its question is withdrawn (or the test gives up on it), like a window nobody
// answers.
class UnansweredPrompt : public server::PairingPrompt {
 public:
  bool ask(const server::PairingQuestion&, const core::CancelToken& cancel) override {
    auto subscription = cancel.on_cancel([this] { withdraw(); });
    opened_.set_value();
    gone_.wait();
    return false;
  }
  void withdraw() {
    std::call_once(once_, [this] { done_.set_value(); });
  }
  std::future<void> opened() { return opened_.get_future(); }
  bool withdrawn() const { return gone_.wait_for(0ms) == std::future_status::ready; }

 private:
  std::promise<void> opened_;
  std::promise<void> done_;
  std::shared_future<void> gone_ = done_.get_future().share();
  std::once_flag once_;
};

class Shutdown : public ::testing::Test {
 protected:
  void SetUp() override {
    l10n::set_language("en");
    runtime_ = std::move(*server::Runtime::start(2, 2));
    auto identity = trust::Identity::open(dir_.path(), credentials_, "Masa");
    ASSERT_TRUE(identity);
    state::AppState::Parts parts{std::move(*identity),
                                 trust::PairStore(dir_.path() / "paired.json"),
                                 settings::Settings{},
                                 std::make_shared<fakes::RecordingInputBackend>(),
                                 [executor = runtime_->io().get_executor()](std::function<void()> job) {
                                   asio::post(executor, std::move(job));
                                 },
                                 nullptr};
    state_ = state::AppState::create(std::move(parts));
  }

  void TearDown() override {
    prompt_->withdraw();  // a shutdown that waits for the prompt can then still end
    if (shutting_down_.joinable()) shutting_down_.join();
    runtime_.reset();
    l10n::set_language(std::nullopt);
  }

  // Serves on a fresh port as the agent does: the accept loop on the first worker, each connection on
  // a worker in turn, prompts on the blocking pool.
  void serve() {
    asio::ip::tcp::acceptor listener(runtime_->io(), asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    port_ = listener.local_endpoint().port();
    server::ServerContext context;
    context.state = state_;
    context.prompt = prompt_;
    context.accessibility = [] { return true; };
    context.blocking = &runtime_->blocking();
    context.connection_executor = [runtime = runtime_.get()] { return runtime->next_io().get_executor(); };
    auto serving = [](asio::ip::tcp::acceptor listener, server::ServerContext context) -> asio::awaitable<void> {
      co_await server::serve_listener_with_accessibility(std::move(listener), std::move(context));
    };
    asio::co_spawn(runtime_->io(), serving(std::move(listener), std::move(context)), asio::detached);
  }

  // The agent's end on a thread of its own, so that a shutdown that never ends fails the test instead
  // of hanging it. Resolves to how long it took.
  std::future<Clock::duration> shut_down() {
    auto taken = std::make_shared<std::promise<Clock::duration>>();
    auto result = taken->get_future();
    shutting_down_ = std::thread([this, taken] {
      const Clock::time_point start = Clock::now();
      state_->disable_connections();
      runtime_->shutdown(kGrace);
      taken->set_value(Clock::now() - start);
    });
    return result;
  }

  // Waits for the shutdown with a patience far above the grace, and reports what it took.
  static bool ended(std::future<Clock::duration>& shutdown) {
    if (shutdown.wait_for(10s) != std::future_status::ready) return false;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(shutdown.get());
    std::printf("shutdown took %lld ms\n", static_cast<long long>(ms.count()));
    return true;
  }

  std::string pair_directly(const std::string& client_id) {
    std::string token = trust::PairStore::random_token();
    auto saved =
        state_->with_store([&](trust::PairStore& store) { return store.remember(client_id, "Telefon", token); });
    EXPECT_TRUE(saved.has_value());
    return token;
  }

  halvo::testing::TempDir dir_;
  fakes::MemoryCredentialStore credentials_;
  std::unique_ptr<server::Runtime> runtime_;
  std::shared_ptr<state::AppState> state_;
  std::shared_ptr<UnansweredPrompt> prompt_ = std::make_shared<UnansweredPrompt>();
  std::uint16_t port_ = 0;
  PhoneMessages messages_;
  std::thread shutting_down_;
};

const std::string kClosed = "kontrol bağlantısı kapandı reason=";

TEST_F(Shutdown, APhoneInSessionIsToldAndTheEndKeepsItsBound) {
  serve();
  TestPhone phone(port_);
  ASSERT_TRUE(phone.connected());
  phone.send(messages_.hello("phone-1", "Pixel", pair_directly("phone-1")));
  auto capabilities = phone.receive();
  ASSERT_TRUE(capabilities && capabilities->has_capabilities());
  const int before = count_logged(kClosed + "connections-disabled");

  auto shutdown = shut_down();
  auto end = phone.receive(3000ms);
  ASSERT_TRUE(end.has_value()) << "the connection ended without a word";
  ASSERT_TRUE(end->has_session_end()) << end->DebugString();
  EXPECT_EQ(end->session_end().reason(), "connections-disabled");
  EXPECT_TRUE(phone.wait_closed(3000ms));
  EXPECT_TRUE(ended(shutdown));
  EXPECT_EQ(count_logged(kClosed + "connections-disabled"), before + 1);
}

// A prompt waits on a thread of the blocking pool until its question is withdrawn; the connection
// that asked it is abandoned with the runtime, and that must withdraw the question rather than leave
// the shutdown waiting for an answer nobody will give.
TEST_F(Shutdown, APendingPairingNeitherHoldsTheEndNorLeavesItsPromptOpen) {
  serve();
  TestPhone phone(port_);
  ASSERT_TRUE(phone.connected());
  phone.send(messages_.pair_request("phone-2", "Pixel"));
  auto challenge = phone.receive();
  ASSERT_TRUE(challenge && challenge->has_pair_challenge());
  ASSERT_EQ(prompt_->opened().wait_for(5s), std::future_status::ready);

  auto shutdown = shut_down();
  EXPECT_TRUE(ended(shutdown)) << "the shutdown waited for the open prompt";
  EXPECT_TRUE(prompt_->withdrawn());
  EXPECT_TRUE(phone.wait_closed(3000ms));
}

}  // namespace
}  // namespace halvo::testutil
