// The pieces of a connection that need no network: the outgoing queue's limits, the one-shot
// decision channel and the pairing decision with its bookkeeping.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "agent/l10n/l10n.h"
#include "agent/server/decision_channel.h"
#include "agent/server/outgoing_queue.h"
#include "agent/server/pairing_handoff.h"
#include "state/state_harness.h"

namespace halvo::testutil {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using server::OutgoingQueue;

// Drives the pieces directly from the test's own thread. The queue's push and pop are coroutines,
// so the queue tests pass them to run, which spawns one on an io_context, runs the context until
// no work is left and hands back the result. The decision channel is used without an io_context;
// its callback merely counts arrivals. The pairing tests first bring a session machine to the
// point where it awaits an answer, then call pairing_decision with chosen times, so the one-minute
// limit is tested without waiting. Within a test the sessions share one AppState, where the
// declines add up.
template <class T>
T run(asio::io_context& io, asio::awaitable<T> task) {
  auto result = asio::co_spawn(io, std::move(task), asio::use_future);
  io.run();
  // run() leaves the context stopped once it is out of work. Without restart() the next run()
  // would return at once, and get() would wait for ever on a coroutine that never ran.
  io.restart();
  return result.get();
}

TEST(OutgoingQueue, KeepsOrderAndRefusesWhenFullOrClosed) {
  asio::io_context io;
  OutgoingQueue queue(2);
  const auto soon = OutgoingQueue::Clock::now() + 50ms;
  EXPECT_TRUE(run(io, queue.push("a", soon)));
  EXPECT_TRUE(run(io, queue.push("b", soon)));
  // No pop runs meanwhile, so no room can appear: this push ends when its own 50 ms deadline
  // passes.
  auto full = run(io, queue.push("c", OutgoingQueue::Clock::now() + 50ms));
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().text(), "bağlantı gönderimi zaman aşımına uğradı");

  // Frees one of the two places, so that "d" below is refused because the queue is closed and not
  // because it is full.
  EXPECT_EQ(run(io, queue.pop()), "a");
  queue.close();
  auto closed = run(io, queue.push("d", OutgoingQueue::Clock::now() + 50ms));
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().text(), "bağlantı kapandı");
  EXPECT_EQ(run(io, queue.pop()), "b") << "what was queued before closing is still written";
  EXPECT_EQ(run(io, queue.pop()), std::nullopt);
}

// A phone that reads slowly has heartbeats waiting in its queue when its connection ends; the message
// that says why it ends must not wait behind them.
TEST(OutgoingQueue, ClosingDropsTheExpendableMessagesOnly) {
  asio::io_context io;
  OutgoingQueue queue;
  const auto soon = OutgoingQueue::Clock::now() + 50ms;
  const auto beat = OutgoingQueue::Kind::Expendable;
  EXPECT_TRUE(run(io, queue.push("beat 1", soon, beat)));
  // Pushed without a kind, which must mean a message that survives close().
  EXPECT_TRUE(run(io, queue.push("volume", soon)));
  EXPECT_TRUE(run(io, queue.push("beat 2", soon, beat)));
  EXPECT_TRUE(run(io, queue.push("session end", soon)));
  queue.close();
  EXPECT_EQ(run(io, queue.pop()), "volume");
  EXPECT_EQ(run(io, queue.pop()), "session end");
  EXPECT_EQ(run(io, queue.pop()), std::nullopt);
}

TEST(OutgoingQueue, HeartbeatsCarrySeqZero) {
  const v1::Envelope beat = server::heartbeat_envelope(1234);
  EXPECT_EQ(beat.protocol_version(), 1u);
  EXPECT_EQ(beat.seq(), 0u);
  EXPECT_EQ(beat.heartbeat().unix_ms(), 1234u);
}

TEST(DecisionChannel, DeliversOnceAndReadsAClosedChannelAsDeclined) {
  int arrivals = 0;
  {
    auto [sender, receiver] = server::DecisionChannel::make([&] { ++arrivals; });
    EXPECT_FALSE(receiver.ready());
    sender.send(true);
    // The first answer stands: this one neither overturns the approval nor calls the callback
    // again.
    sender.send(false);
    EXPECT_TRUE(receiver.ready());
    EXPECT_TRUE(receiver.approved());
  }
  {
    auto [sender, receiver] = server::DecisionChannel::make([&] { ++arrivals; });
    { auto gone = std::move(sender); }
    // The sender was destroyed without answering. The receiver must become ready all the same, or
    // a connection would wait on a prompt that is gone.
    EXPECT_TRUE(receiver.ready());
    EXPECT_FALSE(receiver.approved());
  }
  // One arrival from each channel: neither the second send nor the destruction of a sender that
  // had already answered adds another.
  EXPECT_EQ(arrivals, 2);
}

TEST(DecisionChannel, DroppingTheReceiverCancelsThePrompt) {
  int arrivals = 0;
  auto [sender, receiver] = server::DecisionChannel::make([&] { ++arrivals; });
  const core::CancelToken cancel = sender.prompt_cancel();
  { auto gone = std::move(receiver); }
  EXPECT_TRUE(cancel.is_cancelled());
  // With the receiver gone, an answer is dropped and wakes nobody.
  sender.send(true);
  EXPECT_EQ(arrivals, 0);
}

class PairingDecision : public ::testing::Test {
 protected:
  void SetUp() override { l10n::set_language("en"); }
  void TearDown() override { l10n::set_language(std::nullopt); }

  // A session in Pairing for "phone-1", started at `start`.
  session::SessionMachine pairing(session::SessionMachine::Clock::time_point start) {
    session::SessionMachine session;
    v1::Envelope request;
    request.set_protocol_version(1);
    request.mutable_pair_request()->set_client_id("phone-1");
    // Goes through the machine's own message handling; the later decision's time is measured
    // against `start`.
    state->with_store([&](trust::PairStore& store) { session.on_envelope(request, store, start, "ab"); });
    return session;
  }

  // Declared before `state`, which is made from it: members are built in this order and destroyed
  // in reverse.
  StateHarness harness;
  std::shared_ptr<state::AppState> state = harness.make(state::Clock::now(), state::unix_ms_now());
};

TEST_F(PairingDecision, CountsOnlyTimelyDeclinesAndLocksOutAfterTheFifth) {
  const auto start = state::Clock::now();
  for (int attempt = 1; attempt <= 4; ++attempt) {
    // A decided session is no longer pairing, so each attempt needs a new one; the count is kept
    // in AppState under the phone's id.
    session::SessionMachine session = pairing(start);
    session::Steps steps = server::pairing_decision(session, *state, false, start + 1s);
    ASSERT_EQ(steps.size(), 2u);
    EXPECT_EQ(std::get<session::Send>(steps[0]).envelope.protocol_error().message(),
              "Pairing was declined on the computer.");
  }
  session::SessionMachine late = pairing(start);
  session::Steps expired = server::pairing_decision(late, *state, false, start + 61s);
  EXPECT_EQ(std::get<session::Send>(expired[0]).envelope.protocol_error().code(), session::kPairingExpired);
  // Four declines are on record. Had the late answer counted as the fifth, the phone would be
  // locked out already.
  EXPECT_FALSE(state->pairing_wait_minutes("phone-1", start + 61s)) << "a late answer is not a decline";

  session::SessionMachine fifth = pairing(start);
  session::Steps steps = server::pairing_decision(fifth, *state, false, start + 2s);
  ASSERT_EQ(steps.size(), 2u);
  const auto& error = std::get<session::Send>(steps[0]).envelope.protocol_error();
  EXPECT_EQ(error.code(), session::kPairingRefused);
  EXPECT_EQ(error.message(), "Too many attempts. Please try again in 10 minutes.");
  EXPECT_TRUE(std::holds_alternative<session::Close>(steps[1]));
}

TEST_F(PairingDecision, AnApprovalClearsTheAttemptsAndALateOneIsIgnored) {
  const auto start = state::Clock::now();
  // Puts one decline on record, so that the approval has something to clear.
  state->note_pairing_denied("phone-1", start, state::unix_ms_now());
  session::SessionMachine session = pairing(start);
  session::Steps steps = server::pairing_decision(session, *state, true, start + 1s);
  ASSERT_EQ(steps.size(), 2u);
  EXPECT_TRUE(std::get<session::Send>(steps[0]).envelope.pair_result().success());
  EXPECT_TRUE(state->blocked_clients().empty());
  EXPECT_TRUE(read_text(harness.limits_file()).find("phone-1") == std::string::npos);
  // Two seconds are well within the limit, so it is the session's state and not the clock that
  // leaves this answer without any step.
  EXPECT_TRUE(server::pairing_decision(session, *state, true, start + 2s).empty()) << "no longer pairing";
}

TEST(PromptName, FallsBackToAPhoneInTheInterfaceLanguage) {
  l10n::set_language("tr");
  EXPECT_EQ(server::prompt_name(""), "Bir telefon");
  // The fallback follows a change of language at the next call.
  l10n::set_language("en");
  EXPECT_EQ(server::prompt_name(""), "A phone");
  EXPECT_EQ(server::prompt_name("Pixel"), "Pixel");
  l10n::set_language(std::nullopt);
}

}  // namespace
}  // namespace halvo::testutil
