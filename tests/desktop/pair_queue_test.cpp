/*
 * Checks the request number parser, the countdown text and the queue through which a thread asks
 * for a pairing and blocks until it is settled. In the queue tests an async thread calls pairing
 * while the test body plays the interface loop: it waits for the request, takes it out under the
 * queue's mutex, and answers or drops it. RUNNING has to be set first, since without it pairing
 * refuses at once.
 */
#include "agent/desktop/pair_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "agent/state/interface_flags.h"

namespace halvo::desktop {
namespace {

using namespace std::chrono_literals;

TEST(ParseRequestNumber, AcceptsDecimalWithOptionalPlus) {
  struct Case {
    std::string_view text;
    std::optional<std::uint64_t> number;
  };
  // 18446744073709551615 is the largest 64-bit value; one more has to be refused, not wrapped to
  // 0. A single leading plus is the only extra character accepted.
  const Case cases[] = {
      {"8", 8},
      {"+8", 8},
      {"0", 0},
      {"18446744073709551615", 18446744073709551615ull},
      {"18446744073709551616", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-8", std::nullopt},
      {"8 ", std::nullopt},
      {"++8", std::nullopt},
      {"0x8", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(parse_request_number(c.text), c.number);
  }
}

TEST(CountdownText, RoundsUpToWholeSecondsAndNeverGoesBelowZero) {
  struct Case {
    Clock::duration remaining;
    std::string text;
  };
  // 119200 ms is 119.2 s, which rounds up to 120 s and reads 02:00. Minutes do not carry into
  // hours: 6001 s is 100 * 60 + 1, so 100:01.
  const Case cases[] = {
      {120s, "02:00"}, {119200ms, "02:00"}, {90s, "01:30"},     {1ms, "00:01"},
      {0s, "00:00"},   {-5s, "00:00"},      {59999ms, "01:00"}, {6001s, "100:01"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(countdown_text(c.remaining), c.text);
  }
}

class PairingTest : public ::testing::Test {
 protected:
  // Declared before the queue, which is built on it and sees later changes to it, so the flags are
  // created first and destroyed last.
  state::InterfaceFlags flags;
  PairQueue queue{flags};

  // Waits (briefly) until the asking thread has queued its request.
  void wait_for_queued() {
    for (int i = 0; i < 500; ++i) {
      {
        std::lock_guard lock(queue.mutex);
        if (!queue.requests.empty()) return;
      }
      std::this_thread::sleep_for(2ms);
    }
    FAIL() << "no request was queued";
  }
  // Moves the oldest request out, and its fate then lies with the caller. The queue must not be
  // empty, so wait_for_queued comes first.
  PairRequest take() {
    std::lock_guard lock(queue.mutex);
    PairRequest request = std::move(queue.requests.front());
    queue.requests.pop_front();
    return request;
  }
};

TEST_F(PairingTest, RefusedAtOnceWithoutARunningLoopOrWhenAlreadyOver) {
  // Each call has one cause for refusal: no running loop, a deadline already past, then a
  // cancelled token. The 60 s deadlines keep lateness out of the other two.
  EXPECT_FALSE(queue.pairing("<p>", core::CancelToken{}, Clock::now() + 60s));
  flags.RUNNING.store(true);
  EXPECT_FALSE(queue.pairing("<p>", core::CancelToken{}, Clock::now() - 1ms));
  core::CancelToken cancelled;
  cancelled.cancel();
  EXPECT_FALSE(queue.pairing("<p>", cancelled, Clock::now() + 60s));
  std::lock_guard lock(queue.mutex);
  EXPECT_TRUE(queue.requests.empty());
}

TEST_F(PairingTest, BlocksUntilTheLoopAnswers) {
  flags.RUNNING.store(true);
  auto asked = std::async(std::launch::async,
                          [this] { return queue.pairing("<p>page</p>", core::CancelToken{}, Clock::now() + 60s); });
  wait_for_queued();
  PairRequest request = take();
  EXPECT_EQ(request.html, "<p>page</p>");
  request.answer(true);
  EXPECT_TRUE(asked.get());
}

TEST_F(PairingTest, ARequestDroppedUnansweredIsARefusal) {
  flags.RUNNING.store(true);
  auto asked =
      std::async(std::launch::async, [this] { return queue.pairing("<p>", core::CancelToken{}, Clock::now() + 60s); });
  wait_for_queued();
  { PairRequest dropped = take(); }
  // The block above destroyed the request, so the result comes from the drop and not from an
  // answer.
  EXPECT_FALSE(asked.get());
}

TEST_F(PairingTest, RequestNumbersIncrease) {
  flags.RUNNING.store(true);
  auto first =
      std::async(std::launch::async, [this] { return queue.pairing("a", core::CancelToken{}, Clock::now() + 60s); });
  wait_for_queued();
  // Taking the first request before the second is asked empties the queue again, so the next wait
  // can only end on the second and the order of the numbers is certain.
  PairRequest a = take();
  auto second =
      std::async(std::launch::async, [this] { return queue.pairing("b", core::CancelToken{}, Clock::now() + 60s); });
  wait_for_queued();
  PairRequest b = take();
  EXPECT_EQ(b.id, a.id + 1);
  a.answer(false);
  b.answer(false);
  EXPECT_FALSE(first.get());
  EXPECT_FALSE(second.get());
}

// The loop sleeps until woken: a new request and a withdrawn one each wake it, from the asking thread.
TEST_F(PairingTest, ANewRequestAndItsWithdrawalEachWakeTheLoop) {
  flags.RUNNING.store(true);
  std::atomic<int> wakes{0};
  // Called on the asking thread while the test body reads the count, hence the atomic.
  flags.set_waker([&wakes] { ++wakes; });
  core::CancelToken cancel;
  // The lambda holds a copy of the token; cancelling the original below reaches it, because copies
  // share their state.
  auto asked =
      std::async(std::launch::async, [this, cancel] { return queue.pairing("<p>", cancel, Clock::now() + 60s); });
  wait_for_queued();
  // A queued request does not prove that the wake has happened yet, so the count is polled too,
  // for 500 rounds of 2 ms, about a second.
  for (int i = 0; i < 500 && wakes.load() < 1; ++i) std::this_thread::sleep_for(2ms);
  EXPECT_EQ(wakes.load(), 1);
  // Cancelled before the subscription, the asking thread wakes the loop itself as it subscribes.
  cancel.cancel();
  for (int i = 0; i < 500 && wakes.load() < 2; ++i) std::this_thread::sleep_for(2ms);
  // The withdrawn request is still in the queue at this point, and the take below relies on that.
  EXPECT_EQ(wakes.load(), 2);
  { PairRequest dropped = take(); }
  EXPECT_FALSE(asked.get());
  // The waker refers to the local counter, which is gone before the fixture's flags are, so it is
  // removed here.
  flags.set_waker({});
}

}  // namespace
}  // namespace halvo::desktop
