// The built `halvo` program under connection churn: 200 connections that stop in every phase of a
// connection's start and are dropped there, a few at a time, after which a paired phone still gets in
// and injects, and the agent holds no more file descriptors than before. A few connections instead
// stall until the agent's own handshake and upgrade limits drop them.
//
// The phases are drawn from a seeded generator; the seed is printed, and HALVO_CHURN_SEED replays it.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "app/agent_harness.h"
#include "app/churn_phases.h"
#include "halvo-phone/client.h"
#include "halvo-phone/flows.h"

namespace halvo::app {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::ChurnPlan;
using testing::kExitLimit;

constexpr std::size_t kConnections = 200;
// The agent admits 16 connections at once; half of that leaves room for connections it has not yet
// noticed are gone, so that no churning connection is refused for want of a permit.
constexpr std::size_t kAtOnce = 8;
constexpr std::size_t kStalled = 4;
// Enough connections for the agent to have used each of its worker contexts (one per processor).
const std::size_t kWarmUp = std::max<std::size_t>(40, 2 * std::thread::hardware_concurrency());
constexpr auto kSettleLimit = 10s;
constexpr auto kReplyLimit = 5s;

// The churn authenticates as a phone of its own: a claim that outlived its connection would then
// refuse the other phone afterwards with "busy" instead of being replaced.
const testing::ChurnTarget kChurning{0, "phone-churn", "Churning phone", "token-of-the-churning-phone"};
const phone::Phone kPhone{"phone-a", "Phone A"};
constexpr const char* kPhoneToken = "token-of-phone-a";

std::uint64_t churn_seed() {
  if (const char* text = std::getenv("HALVO_CHURN_SEED"); text != nullptr && *text != '\0') {
    return std::strtoull(text, nullptr, 10);
  }
  return std::random_device{}() * 0x100000000ULL + std::random_device{}();
}

std::size_t entries(const std::filesystem::path& dir) {
  std::error_code error;
  std::size_t n = 0;
  for (std::filesystem::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) ++n;
  return n;
}

// A process's open descriptors by kind. Each of the agent's worker contexts opens its event queue (an
// epoll, an eventfd and a timerfd) the first time a connection lands on it and keeps it; those are
// counted apart from sockets, pipes and files, which every connection must give back.
struct Descriptors {
  std::size_t total = 0;
  std::size_t event_queues = 0;  // anonymous inodes: eventfd, eventpoll, timerfd
  std::size_t sockets = 0;

  std::size_t others() const { return total - event_queues - sockets; }
};

Descriptors descriptors_of(const std::filesystem::path& fd_dir) {
  Descriptors d;
  std::error_code error;
  for (std::filesystem::directory_iterator it(fd_dir, error), end; !error && it != end; it.increment(error)) {
    std::error_code gone;  // closed since the listing
    const std::string target = std::filesystem::read_symlink(it->path(), gone).string();
    if (gone) continue;
    ++d.total;
    if (target.rfind("anon_inode:", 0) == 0) ++d.event_queues;
    if (target.rfind("socket:", 0) == 0) ++d.sockets;
  }
  return d;
}

std::ostream& operator<<(std::ostream& out, const Descriptors& d) {
  return out << d.total << " (" << d.sockets << " sockets, " << d.event_queues << " event queue, " << d.others()
             << " other)";
}

// What the churn did, collected from every worker.
struct Tally {
  std::mutex lock;
  std::map<std::string, int> per_phase;
  std::vector<std::string> failures;
  std::chrono::milliseconds slowest_agent_drop{0};

  void add(const ChurnPlan& plan, std::size_t index, const testing::ChurnResult& result) {
    std::lock_guard guard(lock);
    ++per_phase[std::string(testing::phase_name(plan.phase))];
    slowest_agent_drop = std::max(slowest_agent_drop, result.agent_drop);
    if (!result.failure.empty()) {
      failures.push_back("#" + std::to_string(index) + " " + std::string(testing::phase_name(plan.phase)) + ": " +
                         result.failure);
    }
  }
};

class HalvoProgramChurn : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::inside_test_keyring()) GTEST_SKIP() << "needs scripts/services/keyring";
    agent.write_settings();
    agent.write_paired(
        {{kPhone.client_id, kPhone.name, kPhoneToken}, {kChurning.client_id, kChurning.name, kChurning.token}});
    display = std::make_unique<testing::VirtualDisplay>(agent.root() / "xvfb");
    ASSERT_FALSE(display->name().empty()) << "Xvfb did not start";
    child = agent.start({}, display->name());
    ASSERT_TRUE(agent.wait_for_starts(*child, 1)) << child->err();
    // Only now: an ignored SIGPIPE would be inherited by the agent and hide a fault of its own. A
    // write to a connection the agent has already dropped must fail, not end the test.
    previous_sigpipe = ::signal(SIGPIPE, SIG_IGN);
  }

  void TearDown() override {
    if (child && child->running()) {
      child->signal(SIGTERM);
      (void)child->wait(kExitLimit);
    }
    if (previous_sigpipe != SIG_ERR) ::signal(SIGPIPE, previous_sigpipe);
  }

  std::filesystem::path proc() const { return "/proc/" + std::to_string(child->pid()); }
  Descriptors descriptors() const { return descriptors_of(proc() / "fd"); }
  std::size_t threads() const { return entries(proc() / "task"); }

  // The count once it has stayed the same for half a second: the agent is idle.
  Descriptors settled_descriptors() {
    Descriptors last = descriptors();
    const auto deadline = Clock::now() + kSettleLimit;
    for (auto same_since = Clock::now(); Clock::now() < deadline; std::this_thread::sleep_for(20ms)) {
      const Descriptors now = descriptors();
      if (now.total != last.total) same_since = Clock::now();
      last = now;
      if (Clock::now() - same_since >= 500ms) break;
    }
    return last;
  }

  // How long the agent took to get back to `count` descriptors, or nullopt when it did not in time.
  std::optional<std::chrono::milliseconds> settle_to(std::size_t count) {
    const auto start = Clock::now();
    if (!testing::eventually([&] { return descriptors().total <= count; }, kSettleLimit)) return std::nullopt;
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  }

  // The paired phone authenticates, its input is handled, and it leaves.
  void phone_injects(const std::string& when) {
    SCOPED_TRACE(when);
    auto client = phone::connect("127.0.0.1", agent.port());
    ASSERT_TRUE(client) << client.error().message();
    auto capabilities = phone::hello(*client, kPhone, kPhoneToken);
    ASSERT_TRUE(capabilities) << capabilities.error().message();
    EXPECT_TRUE(capabilities->accessibility_granted());
    auto moved = phone::send_confirmed(*client, client->messages().move(12.0F, 7.0F), kReplyLimit);
    EXPECT_TRUE(moved) << moved.error().message();
    auto clicked = phone::send_confirmed(*client, client->messages().click(phone::Button::left), kReplyLimit);
    EXPECT_TRUE(clicked) << clicked.error().message();
    client->close();
  }

  void churn(const std::vector<ChurnPlan>& plans, Tally& tally) {
    testing::ChurnTarget target = kChurning;
    target.port = agent.port();
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> workers;
    for (std::size_t w = 0; w < kAtOnce; ++w) {
      workers.emplace_back([&] {
        for (std::size_t i = next++; i < plans.size(); i = next++) tally.add(plans[i], i, run_plan(target, plans[i]));
      });
    }
    for (auto& worker : workers) worker.join();
  }

  testing::TestAgent agent;
  std::unique_ptr<testing::VirtualDisplay> display;
  std::unique_ptr<testing::Child> child;
  sighandler_t previous_sigpipe = SIG_ERR;
};

// The reasons logged for the ends of claimed connections, counted.
std::map<std::string, int> logged_ends(const std::string& log) {
  std::map<std::string, int> ends;
  const std::regex line("kontrol bağlantısı kapandı.* reason=([a-z-]+)");
  for (std::sregex_iterator it(log.begin(), log.end(), line), end; it != end; ++it) ++ends[(*it)[1].str()];
  return ends;
}

std::string text(const std::optional<std::chrono::milliseconds>& time) {
  return time ? std::to_string(time->count()) + " ms" : "never";
}

TEST_F(HalvoProgramChurn, DroppedConnectionsInEveryPhaseLeaveNoDescriptorsAndThePhoneStillGetsIn) {
  const std::uint64_t seed = churn_seed();
  std::cout << "[ churn    ] HALVO_CHURN_SEED=" << seed << std::endl;
  RecordProperty("churn_seed", std::to_string(seed));
  std::mt19937_64 random(seed);
  const auto plans = testing::draw_plans(random, kConnections, kStalled);
  const auto warm_up = testing::draw_plans(random, kWarmUp, 0);  // last: its size depends on the machine

  const Descriptors cold = settled_descriptors();
  // A short churn and one session first, so that what the agent opens once and keeps (an event queue
  // per worker context) is part of the count that the churn must come back to.
  Tally warm_up_tally;
  churn(warm_up, warm_up_tally);
  ASSERT_NO_FATAL_FAILURE(phone_injects("before the churn"));
  const Descriptors before = settled_descriptors();
  const std::size_t threads_before = threads();

  Tally tally;
  const auto churn_start = Clock::now();
  churn(plans, tally);
  const auto churn_time = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - churn_start);
  for (const auto& failure : warm_up_tally.failures) ADD_FAILURE() << "warm-up " << failure;
  for (const auto& failure : tally.failures) ADD_FAILURE() << failure;
  ASSERT_TRUE(child->running()) << child->err();
  const auto settled_after_churn = settle_to(before.total);

  ASSERT_NO_FATAL_FAILURE(phone_injects("after the churn"));
  const auto settled_after_phone = settle_to(before.total);
  const Descriptors after = descriptors();

  std::cout << "[ churn    ] descriptors: " << cold << " at the start, " << before << " before the churn, " << after
            << " at the end; back to the count " << text(settled_after_churn) << " after the churn and "
            << text(settled_after_phone) << " after the phone left; threads " << threads_before << " -> " << threads()
            << "; churn took " << churn_time.count() << " ms; slowest drop of a stalled connection "
            << tally.slowest_agent_drop.count() << " ms\n[ churn    ] phases:";
  for (const auto& [phase, count] : tally.per_phase) std::cout << ' ' << phase << '=' << count;
  std::cout << "\n[ churn    ] ends of claimed connections:";
  for (const auto& [reason, count] : logged_ends(agent.log_text())) std::cout << ' ' << reason << '=' << count;
  std::cout << std::endl;

  EXPECT_TRUE(settled_after_churn) << "before the churn " << before << ", after it " << after;
  EXPECT_TRUE(settled_after_phone) << "before the churn " << before << ", after it " << after;
  // Sockets are back to what the agent had before any phone came; pipes and files to what it had after
  // its first session, which started the sound daemon client's main loop that it keeps.
  EXPECT_EQ(after.sockets, cold.sockets);
  EXPECT_EQ(after.others(), before.others());
  EXPECT_EQ(agent.log_text().find("kontrol sunucusu durdu"), std::string::npos) << "the control server stopped";
  // An orderly exit with nothing on standard error: no sanitizer found a leak or a fault meanwhile.
  child->signal(SIGINT);
  EXPECT_EQ(child->wait(kExitLimit), 0);
  EXPECT_EQ(child->err(), "");
}

}  // namespace
}  // namespace halvo::app
