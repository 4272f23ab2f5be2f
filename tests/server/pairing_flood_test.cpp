// Pairing requests with ever new client ids from several connections at once, while a paired phone
// keeps connecting: the gates stay within their cap, their file is written on the blocking pool only,
// and the paired phone is served throughout.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "core/files.h"
#include "core/json.h"
#include "server/connection_fixture.h"
#include "server/test_phone.h"

namespace halvo::testutil {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kAttackers = 8;
constexpr int kRequestsEach = 250;

class PairingFlood : public ConnectionTest {};

// One attacker: a fresh connection and a fresh client id per request, each seen to its end.
void flood(std::uint16_t port, int attacker, std::atomic<int>& answered) {
  PhoneMessages messages;
  for (int i = 0; i < kRequestsEach; ++i) {
    TestPhone phone(port);
    if (!phone.connected()) continue;
    phone.send(messages.pair_request("flood-" + std::to_string(attacker) + "-" + std::to_string(i), "x"));
    if (phone.wait_closed(3000ms)) ++answered;
  }
}

TEST_F(PairingFlood, FreshIdsNeitherGrowTheTableNorStallAPairedPhone) {
  // Asked for on whatever thread changed a gate (a connection's worker here); written on the pool.
  // Before the state had this seam, every save was written on the connection's worker.
  std::atomic<int> saves{0};
  auto pool = on_blocking_pool();
  state->save_pairing_on([&saves, pool](std::function<void()> job) {
    pool([&saves, job = std::move(job)] {
      ++saves;
      job();
    });
  });
  serve();
  const std::string token = pair_directly("paired-phone");

  std::atomic<int> answered{0};
  std::vector<std::thread> attackers;
  for (int a = 0; a < kAttackers; ++a) attackers.emplace_back(flood, port, a, std::ref(answered));

  // The paired phone connects again and again while the flood runs.
  std::vector<double> latencies_ms;
  PhoneMessages messages;
  const Clock::time_point give_up = Clock::now() + 120s;
  while (answered.load() < kAttackers * kRequestsEach * 9 / 10 && Clock::now() < give_up) {
    TestPhone phone(port);
    ASSERT_TRUE(phone.connected());
    const Clock::time_point sent = Clock::now();
    phone.send(messages.hello("paired-phone", "Telefon", token));
    auto capabilities = phone.receive(10000ms);
    ASSERT_TRUE(capabilities && capabilities->has_capabilities());
    latencies_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
    std::this_thread::sleep_for(50ms);
  }
  for (std::thread& attacker : attackers) attacker.join();
  EXPECT_GE(answered.load(), kAttackers * kRequestsEach * 9 / 10);
  ASSERT_FALSE(latencies_ms.empty());

  // Every save went through the pool, bursts folded into far fewer writes than requests.
  state->flush_pairing();
  EXPECT_GT(saves.load(), 0);
  EXPECT_LT(saves.load(), answered.load());
  auto saved = core::parse_json(*core::read_file(dir.path() / "pairing-limits.json"));
  ASSERT_TRUE(saved);
  EXPECT_LE(saved->size(), state::kMaxGates);

  std::sort(latencies_ms.begin(), latencies_ms.end());
  std::printf(
      "Hello -> Capabilities during the flood: %zu samples, median %.1f ms, max %.1f ms; %d writes for %d requests\n",
      latencies_ms.size(), latencies_ms[latencies_ms.size() / 2], latencies_ms.back(), saves.load(), answered.load());
}

}  // namespace
}  // namespace halvo::testutil
