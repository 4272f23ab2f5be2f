// The watcher of AppState: told after each change of what the announcement publishes (the connection
// switch, the update lock, the pairing gates) and once as the state goes, and not for what changes
// nothing there.

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "agent/state/app_state.h"
#include "state/state_harness.h"

namespace halvo::state {
namespace {

using namespace std::chrono_literals;

const TimePoint kStart = TimePoint{} + 1000h;
constexpr std::uint64_t kStartMs = 1'700'000'000'000;

TEST(StateWatch, ToldOfEveryChangeTheAnnouncementShows) {
  struct Case {
    const char* name;
    std::function<void(AppState&)> change;
    int calls;
  };
  const Case cases[] = {
      {"connections off", [](AppState& s) { s.set_connections_switch(false); }, 1},
      {"connections on while on", [](AppState& s) { s.set_connections_switch(true); }, 0},
      {"connections off, then on",
       [](AppState& s) {
         s.exchange_connections_enabled(false);
         s.exchange_connections_enabled(true);
       },
       2},
      {"update required", [](AppState& s) { s.exchange_update_required(true); }, 1},
      {"update not required while not", [](AppState& s) { s.exchange_update_required(false); }, 0},
      {"a rejected pairing", [](AppState& s) { s.note_pairing_denied("abc", kStart, kStartMs); }, 1},
      {"locks cleared", [](AppState& s) { s.clear_pairing_locks(kStart, kStartMs); }, 1},
      {"settings", [](AppState& s) { s.update_settings(settings::Settings{}); }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testutil::StateHarness harness;
    auto state = harness.make(kStart, kStartMs);
    int calls = 0;
    state->watch_changes([&calls] { ++calls; });
    c.change(*state);
    EXPECT_EQ(calls, c.calls);
    state->watch_changes({});
    c.change(*state);
    EXPECT_EQ(calls, c.calls);  // removed: never called again
  }
}

TEST(StateWatch, ToldOnceMoreAsTheStateGoes) {
  testutil::StateHarness harness;
  auto state = harness.make(kStart, kStartMs);
  auto calls = std::make_shared<int>(0);
  state->watch_changes([calls] { ++*calls; });
  state.reset();
  EXPECT_EQ(*calls, 1);
}

}  // namespace
}  // namespace halvo::state
