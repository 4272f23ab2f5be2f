#include "agent/server/runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <set>
#include <string>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

namespace halvo::server {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;

std::unique_ptr<Runtime> start_runtime(unsigned workers = 2) {
  auto runtime = Runtime::start(workers, 1);
  EXPECT_TRUE(runtime);
  return runtime ? std::move(*runtime) : nullptr;
}

TEST(Runtime, ShutdownLetsQueuedTasksFinishOnEveryWorker) {
  auto runtime = start_runtime(3);
  ASSERT_TRUE(runtime);
  std::atomic<int> done{0};
  // On each worker a chain of tasks, each queued by the one before, as a connection queues its last
  // messages.
  for (int i = 0; i < 3; ++i) {
    asio::io_context& io = runtime->next_io();
    asio::post(io, [&] { asio::post(io, [&] { ++done; }); });
  }
  runtime->shutdown(30s);
  EXPECT_EQ(done, 3);
}

TEST(Runtime, ShutdownAbandonsTasksThatOutlastTheGrace) {
  auto runtime = start_runtime(2);
  ASSERT_TRUE(runtime);
  std::atomic<int> fired{0};
  // One task on each worker that would only finish long after the grace.
  asio::steady_timer first(runtime->next_io(), 1h);
  asio::steady_timer second(runtime->next_io(), 1h);
  for (auto* timer : {&first, &second}) {
    timer->async_wait([&](const boost::system::error_code& error) { fired += error ? 0 : 1; });
  }
  runtime->shutdown(10ms);
  EXPECT_EQ(fired, 0);
}

// A connection's tasks hand work to each other for every frame; kept on one thread, no hand-off
// wakes another. Connections are spread over every worker in turn.
TEST(Runtime, GivesEachConnectionContextAThreadOfItsOwnInTurn) {
  constexpr unsigned kWorkers = 3;
  auto runtime = start_runtime(kWorkers);
  ASSERT_TRUE(runtime);
  EXPECT_EQ(runtime->workers(), kWorkers);
  EXPECT_EQ(&runtime->next_io(), &runtime->io());  // the first turn is the listener's worker

  std::set<asio::io_context*> contexts;
  std::set<std::thread::id> threads;
  for (unsigned i = 0; i < kWorkers; ++i) {
    asio::io_context& io = runtime->next_io();
    contexts.insert(&io);
    // Tasks queued one after another on a context all run on its one thread.
    std::promise<std::thread::id> first;
    std::promise<std::thread::id> second;
    asio::post(io, [&] {
      first.set_value(std::this_thread::get_id());
      asio::post(io, [&] { second.set_value(std::this_thread::get_id()); });
    });
    const auto thread = first.get_future().get();
    EXPECT_EQ(second.get_future().get(), thread);
    threads.insert(thread);
  }
  EXPECT_EQ(contexts.size(), kWorkers);
  EXPECT_EQ(threads.size(), kWorkers);  // the turns went round once, back to the listener's worker
}

// Notes in a log when the context it belongs to is destroyed.
class ContextEndProbe : public asio::execution_context::service {
 public:
  static inline asio::execution_context::id id;
  ContextEndProbe(asio::execution_context& context, std::vector<std::string>& log, std::string name)
      : service(context), log_(log), name_(std::move(name)) {}
  ~ContextEndProbe() override { log_.push_back(name_ + " gone"); }

 private:
  void shutdown() override {}
  std::vector<std::string>& log_;
  std::string name_;
};

// The listener's pending accept holds the socket it makes on the next connection's context: whatever
// the order in which the contexts go, no pending task outlives the context of what it holds.
TEST(Runtime, AbandonsTasksThatHoldAnotherWorkersSockets) {
  std::vector<std::string> log;
  auto runtime = start_runtime(2);
  ASSERT_TRUE(runtime);
  runtime->next_io();
  asio::io_context& listening = runtime->next_io();
  ASSERT_NE(&listening, &runtime->io());
  asio::make_service<ContextEndProbe>(runtime->io(), log, "connection context");
  asio::make_service<ContextEndProbe>(listening, log, "listening context");
  // Owned by its own pending accept, as the accept loop's frame owns the listener.
  std::shared_ptr<asio::ip::tcp::acceptor> acceptor(
      new asio::ip::tcp::acceptor(listening, asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0)),
      [&log](asio::ip::tcp::acceptor* gone) {
        log.push_back("pending accept gone");
        delete gone;
      });
  std::atomic<bool> ran{false};
  std::promise<void> started;
  asio::post(listening, [&, acceptor] {
    acceptor->async_accept(runtime->io(),
                           [acceptor, &ran](const boost::system::error_code&, asio::ip::tcp::socket) { ran = true; });
    started.set_value();
  });
  started.get_future().get();
  acceptor.reset();
  runtime.reset();  // the sanitizers also report a socket destroyed after its context
  EXPECT_FALSE(ran);
  // The connection context goes first: the accept, on the listening context, must be gone before it.
  EXPECT_EQ(log,
            (std::vector<std::string>{"pending accept gone", "connection context gone", "listening context gone"}));
}

}  // namespace
}  // namespace halvo::server
