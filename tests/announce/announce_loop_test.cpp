#include "agent/announce/announce_loop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "agent/announce/advertisement.h"
#include "announce/announce_harness.h"
#include "fakes/scripted_dns_sd.h"
#include "support/eventually.h"
#include "support/log_capture.h"

namespace halvo::announce {
namespace {

using namespace std::chrono_literals;
using fakes::ScriptedDnsSd;
using testutil::count_logged;

constexpr bool kMacos = core::kPlatform == core::OperatingSystem::Macos;
constexpr std::string_view kReady =
    kMacos ? "macOS Bonjour cihaz keşfi yayını hazır" : "Avahi cihaz keşfi yayını hazır";
// What the build's error texts call the discovery client.
const std::string kClient = kMacos ? "Bonjour" : "DNS-SD";
// The ready line with its log target.
const std::string kReadyLine =
    std::string(kMacos ? "halvo::announce::macos: " : "halvo::announce::linux: ") + std::string(kReady);

// Time that moves only when the loop sleeps, so a two-second retry costs a few real milliseconds and
// can be checked exactly.
struct VirtualClock {
  std::atomic<std::int64_t> ns{0};
  Clock::time_point now() const { return Clock::time_point(std::chrono::nanoseconds(ns.load())); }
};

std::string warning(const std::string& error) { return "kontrol edin error=" + error + "\n"; }

class AnnounceLoop : public ::testing::Test {
 protected:
  void SetUp() override {
    script->now = [clock = clock] { return clock->now(); };
    state = testutil::make_state(harness, testutil::test_identity("Ofis Mac'i"));
  }

  Timing timing() {
    Timing t;
    t.now = [clock = clock] { return clock->now(); };
    t.sleep = [clock = clock](std::chrono::milliseconds d) {
      clock->ns += std::chrono::nanoseconds(d).count();
      std::this_thread::sleep_for(100us);  // let the test thread in
    };
    t.wait = 20ms;  // the real poll on the registration's socket
    return t;
  }

  Advertisement start_loop() {
    auto started = start(
        state, 47621, std::make_unique<ScriptedDnsSd>(script), [this] { return accessibility.load(); }, timing());
    EXPECT_TRUE(started.has_value());
    return std::move(*started);
  }

  bool wait_for(const std::function<bool()>& done) { return script->wait_for(done); }

  // For conditions the fake is not told about (the log, the clock): checks every few milliseconds.
  static bool eventually(const std::function<bool()>& done) { return testing::eventually(done, 10s); }

  std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
  std::shared_ptr<ScriptedDnsSd::Script> script = std::make_shared<ScriptedDnsSd::Script>();
  testutil::StateHarness harness;
  std::shared_ptr<state::AppState> state;
  std::atomic<bool> accessibility{true};
};

TEST_F(AnnounceLoop, RegistersTheServiceWithItsPropertiesAndLogsReadinessOnce) {
  int ready_before = count_logged(kReadyLine);
  {
    auto ad = start_loop();
    ASSERT_TRUE(wait_for([&] { return !script->registrations.empty(); }));
    // A few more wait periods with the service confirmed: ready is still logged once.
    script->report(kFlagsAdd, 0);
    std::this_thread::sleep_for(100ms);
    std::lock_guard lock(script->mutex);
    const auto& reg = script->registrations.front();
    EXPECT_EQ(reg.offer.name, "Halvo-Ofis-Mac-i");
    EXPECT_EQ(reg.offer.type, "_halvo._tcp");
    EXPECT_EQ(reg.offer.domain, "local.");
    EXPECT_EQ(reg.offer.port, 47621);
    EXPECT_EQ(reg.txt, *encode_txt(properties(*state, true)));
  }
  EXPECT_EQ(count_logged(kReadyLine) - ready_before, 1);
  // Dropping the handle withdrew the service.
  EXPECT_EQ(script->registrations.size(), 1u);
  EXPECT_EQ(script->deallocations, 1);
}

// Another service holds the name: the loop takes the next alternative at once (no retry wait), logs
// each new name once and tells the state the name phones now see.
TEST_F(AnnounceLoop, TakesTheNextNameAtOnceWhenAnotherServiceHoldsIt) {
  struct Case {
    const char* what;
    std::deque<std::int32_t> register_results;  // a conflict refused at registration, or none
    bool reported;                              // the conflict reported by the callback instead
  };
  const Case cases[] = {{"refused at registration", {kNameConflict}, false}, {"reported by the callback", {}, true}};
  const std::string renamed = "sıradaki adla yayınlanıyor name=Halvo-Ofis-Mac-i #2\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    script = std::make_shared<ScriptedDnsSd::Script>();
    script->now = [clock = clock] { return clock->now(); };
    script->register_results = c.register_results;
    script->confirm_on_register = !c.reported;
    state = testutil::make_state(harness, testutil::test_identity("Ofis Mac'i"));
    const int logged_before = count_logged(renamed);
    auto ad = start_loop();
    if (c.reported) {
      ASSERT_TRUE(wait_for([&] { return script->registrations.size() == 1; }));
      script->report(0, kNameConflict);
    }
    ASSERT_TRUE(wait_for([&] { return script->registrations.size() == (c.reported ? 2u : 1u); }));
    script->report(kFlagsAdd, 0);
    ASSERT_TRUE(eventually([&] { return state->announced_name().has_value(); }));
    EXPECT_EQ(state->announced_name(), (state::AppState::AnnouncedName{"Halvo-Ofis-Mac-i #2", true}));
    std::lock_guard lock(script->mutex);
    EXPECT_EQ(script->registrations.back().offer.name, "Halvo-Ofis-Mac-i #2");
    EXPECT_EQ(script->alternatives_asked, std::vector<std::string>{"Halvo-Ofis-Mac-i"});
    EXPECT_LT(script->register_calls.back() - script->register_calls.front(), 2s);
    EXPECT_EQ(count_logged(renamed) - logged_before, 1);
  }
}

TEST_F(AnnounceLoop, ATakenAlternativeLeadsToTheNextOne) {
  script->register_results = {kNameConflict, kNameConflict};
  auto ad = start_loop();
  ASSERT_TRUE(wait_for([&] { return script->registrations.size() == 1; }));
  ASSERT_TRUE(eventually([&] { return state->announced_name().has_value(); }));
  EXPECT_EQ(state->announced_name()->name, "Halvo-Ofis-Mac-i #3");
  std::lock_guard lock(script->mutex);
  EXPECT_EQ(script->alternatives_asked, (std::vector<std::string>{"Halvo-Ofis-Mac-i", "Halvo-Ofis-Mac-i #2"}));
}

// A client that settles a conflict on the network by itself reports the name it chose; the loop keeps
// it, also for the registration after the daemon dropped the service.
TEST_F(AnnounceLoop, KeepsTheNameTheClientChoseByItself) {
  auto ad = start_loop();
  ASSERT_TRUE(wait_for([&] { return script->registrations.size() == 1; }));
  ASSERT_TRUE(eventually([&] { return state->announced_name().has_value(); }));
  EXPECT_EQ(state->announced_name(), (state::AppState::AnnouncedName{"Halvo-Ofis-Mac-i", false}));

  script->report(kFlagsAdd, 0, "Halvo-Ofis-Mac-i (2)");
  ASSERT_TRUE(eventually([&] { return state->announced_name()->alternative; }));
  EXPECT_EQ(state->announced_name()->name, "Halvo-Ofis-Mac-i (2)");
  script->report(0, -65542);
  ASSERT_TRUE(wait_for([&] { return script->registrations.size() == 2; }));
  std::lock_guard lock(script->mutex);
  EXPECT_EQ(script->registrations.back().offer.name, "Halvo-Ofis-Mac-i (2)");
  EXPECT_TRUE(script->alternatives_asked.empty());
}

TEST_F(AnnounceLoop, RetriesTwoSecondsAfterAFailure) {
  script->register_results = {-65537};
  auto ad = start_loop();
  ASSERT_TRUE(wait_for([&] { return script->registrations.size() == 1; }));
  std::lock_guard lock(script->mutex);
  ASSERT_EQ(script->register_calls.size(), 2u);
  auto gap = script->register_calls[1] - script->register_calls[0];
  EXPECT_GE(gap, 2s);
  EXPECT_LT(gap, 2s + 20ms);
}

TEST_F(AnnounceLoop, LogsTheSameFailureOnceAndADifferentOneAgain) {
  const std::string a = warning(kClient + " error -65541");
  const std::string denied = warning(kMacos ? "Bonjour Local Network access denied (-65570)" : "DNS-SD error -65570");
  int a_before = count_logged(a);
  int denied_before = count_logged(denied);
  script->register_results = {-65541, -65541, -65541, -65570, -65570, -65541};
  auto ad = start_loop();
  ASSERT_TRUE(wait_for([&] { return script->registrations.size() == 1; }));
  EXPECT_EQ(count_logged(a) - a_before, 2);
  EXPECT_EQ(count_logged(denied) - denied_before, 1);
}

TEST_F(AnnounceLoop, LogsAFailureAgainAfterTheServiceWasReady) {
  int ready_before = count_logged(kReady);
  int before = count_logged(warning(kClient + " error -65542"));
  script->register_results = {-65542, -65542};
  auto ad = start_loop();
  ASSERT_TRUE(wait_for([&] { return script->registrations.size() == 1; }));
  ASSERT_TRUE(eventually([&] { return count_logged(kReady) - ready_before == 1; }));
  // The daemon drops the registration with the same code as before.
  script->report(0, -65542);
  ASSERT_TRUE(wait_for([&] { return script->registrations.size() == 2; }));
  EXPECT_EQ(count_logged(warning(kClient + " error -65542")) - before, 2);
  EXPECT_EQ(script->deallocations, 1);
}

TEST_F(AnnounceLoop, UpdatesTheTxtRecordInPlaceWhenAcceptingChanges) {
  auto ad = start_loop();
  ASSERT_TRUE(wait_for([&] { return script->registrations.size() == 1; }));
  state->disable_connections();
  ASSERT_TRUE(wait_for([&] { return script->updates.size() == 1; }));
  // Each step leaves accepting at 0 whichever of the two the loop reads first.
  accessibility = false;
  std::this_thread::sleep_for(100ms);
  state->exchange_connections_enabled(true);
  std::this_thread::sleep_for(100ms);  // several wait periods: nothing new to publish
  {
    std::lock_guard lock(script->mutex);
    EXPECT_EQ(script->updates.size(), 1u);
  }
  accessibility = true;
  ASSERT_TRUE(wait_for([&] { return script->updates.size() == 2; }));

  std::lock_guard lock(script->mutex);
  EXPECT_EQ(testutil::txt_value(script->updates[0], "accepting"), "0");
  EXPECT_EQ(testutil::txt_value(script->updates[1], "accepting"), "1");
  EXPECT_EQ(script->updates[0], *encode_txt(properties(*state, false)));
  EXPECT_EQ(script->register_calls.size(), 1u);
  EXPECT_EQ(script->deallocations, 0);
}

// Nothing is polled: with input permitted and no lock to run out, the loop waits on its socket with no
// end, and a change of the state wakes it (the wait period here is an hour).
TEST_F(AnnounceLoop, AChangeOfTheStateWakesTheLoopThatWaitsWithoutEnd) {
  auto ad = [&] {
    Timing t = timing();
    t.wait = std::chrono::hours(1);
    auto started = start(
        state, 47621, std::make_unique<ScriptedDnsSd>(script), [] { return true; }, t);
    EXPECT_TRUE(started.has_value());
    return std::move(*started);
  }();
  ASSERT_TRUE(wait_for([&] { return script->registrations.size() == 1; }));
  struct Step {
    const char* name;
    std::function<void()> change;
    const char* accepting;
  };
  const Step steps[] = {
      {"connections off", [&] { state->disable_connections(); }, "0"},
      {"connections on", [&] { state->exchange_connections_enabled(true); }, "1"},
      {"update required", [&] { state->exchange_update_required(true); }, "0"},
  };
  std::size_t updates = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    s.change();
    ASSERT_TRUE(wait_for([&] { return script->updates.size() == updates + 1; }));
    std::lock_guard lock(script->mutex);
    EXPECT_EQ(testutil::txt_value(script->updates[updates], "accepting"), s.accepting);
    ++updates;
  }
}

TEST_F(AnnounceLoop, ReRegistersAfterTheRegistrationFails) {
  struct Case {
    const char* what;
    std::function<void(ScriptedDnsSd::Script&)> fail;
    std::string error;
  };
  const Case cases[] = {
      {"callback error", [](auto& s) { s.report(0, -65543); }, kClient + " error -65543"},
      {"socket hung up", [](auto& s) { s.hang_up(); }, kClient + " service socket disconnected"},
      {"update refused",
       [this](auto& s) {
         {
           std::lock_guard lock(s.mutex);
           s.update_result = -65544;
         }
         state->exchange_update_required(true);
       },
       kClient + " error -65544"},
  };
  auto ad = start_loop();
  std::size_t registered = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(wait_for([&] { return script->registrations.size() == registered; }));
    int before = count_logged(warning(c.error));
    c.fail(*script);
    ASSERT_TRUE(wait_for([&] { return script->registrations.size() == registered + 1; }));
    EXPECT_EQ(count_logged(warning(c.error)) - before, 1);
    EXPECT_EQ(script->deallocations, static_cast<int>(registered));
    ++registered;
  }
}

TEST_F(AnnounceLoop, RegistrationWithoutReferenceIsAFailure) {
  int before = count_logged(warning(kClient + " returned no service reference"));
  script->null_ref = true;
  auto ad = start_loop();
  ASSERT_TRUE(wait_for([&] { return script->register_calls.size() >= 2; }));
  EXPECT_EQ(count_logged(warning(kClient + " returned no service reference")) - before, 1);
}

TEST_F(AnnounceLoop, TooLongDeviceNameFailsEveryAttemptWithoutRegistering) {
  state = testutil::make_state(harness, testutil::test_identity(std::string(300, 'n')));
  int before = count_logged(warning(kClient + " TXT entry exceeds 255 bytes"));
  auto ad = start_loop();
  // Virtual time runs on while the loop waits to retry; several retries pass in moments.
  ASSERT_TRUE(eventually([&] { return clock->now().time_since_epoch() > 7s; }));
  EXPECT_EQ(count_logged(warning(kClient + " TXT entry exceeds 255 bytes")) - before, 1);
  std::lock_guard lock(script->mutex);
  EXPECT_TRUE(script->register_calls.empty());
}

TEST_F(AnnounceLoop, DroppingTheHandleCutsAWaitShort) {
  // Quitting must not sit out the rest of a wait period, neither on the registration's socket nor
  // between retries: with a wait of a minute, the drop still ends at once.
  struct Case {
    const char* what;
    std::deque<std::int32_t> register_results;
  };
  const Case cases[] = {{"registered", {}}, {"waiting to retry", {-65541}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    script->register_results = c.register_results;
    Timing real;
    real.wait = 60s;
    auto started = start(state, 47621, std::make_unique<ScriptedDnsSd>(script), {}, real);
    ASSERT_TRUE(started.has_value());
    ASSERT_TRUE(wait_for([&] { return !script->register_calls.empty(); }));
    std::this_thread::sleep_for(50ms);  // well into the wait
    auto dropped =
        std::async(std::launch::async, [ad = std::move(*started)]() mutable { Advertisement gone = std::move(ad); });
    EXPECT_EQ(dropped.wait_for(20s), std::future_status::ready);
    std::lock_guard lock(script->mutex);
    script->register_calls.clear();
  }
}

TEST_F(AnnounceLoop, EndsAndWithdrawsWhenTheStateIsReleased) {
  auto ad = start_loop();
  ASSERT_TRUE(wait_for([&] { return script->registrations.size() == 1; }));
  std::weak_ptr<state::AppState> weak = state;
  state.reset();
  // The loop holds a strong reference only while it reads the properties, so the state goes at once
  // or, should the release land inside that read, right after it.
  EXPECT_TRUE(eventually([&] { return weak.expired(); }));
  ASSERT_TRUE(wait_for([&] { return script->deallocations == 1; }));
}

}  // namespace
}  // namespace halvo::announce
