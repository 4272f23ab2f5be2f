// The active session, the connection switch and the device operations of AppState.

#include "agent/state/app_state.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "state/state_harness.h"
#include "support/log_capture.h"

namespace halvo::state {
namespace {

using input::command::Button;
using input::command::MoveRelative;

TEST(AppState, SamePhoneReconnectingReplacesItsSession) {
  testutil::StateHarness harness;
  auto state = harness.make();
  auto first = state->claim("phone");
  ASSERT_TRUE(first);
  {
    // The guard occupies the session while input is applied. The block ends it before the next
    // claim needs the same slot.
    auto guard = state->authorize_input("phone", first->session_id);
    ASSERT_TRUE(guard);
    state->apply_input(Button{true, input::Button::Left});
  }
  auto second = state->claim("phone");
  ASSERT_TRUE(second);
  // Session ids grow, so an old connection of the same phone can be told from the new one although
  // both give the same client id.
  EXPECT_GT(second->session_id, first->session_id);
  EXPECT_TRUE(first->cancel.is_cancelled());
  EXPECT_FALSE(second->cancel.is_cancelled());
  // The slot now holds the second session, and asking about an id that is not in it yields this
  // reason.
  EXPECT_EQ(state->session_end_reason("phone", first->session_id), "session-replaced");
  // The held button is lifted before the new session can inject anything.
  auto calls = harness.backend->calls();
  // The first call is the button press and the second comes from the replacing claim. The first
  // claim made no call, as it had nothing to replace.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_TRUE(calls[1].is_release_all());
  EXPECT_FALSE(state->authorize_input("phone", first->session_id));
  EXPECT_TRUE(state->authorize_input("phone", second->session_id));
  // The old connection's release leaves the new session alone.
  state->release_claim("phone", first->session_id);
  EXPECT_EQ(state->connected_id(), "phone");
  // Still the one release from the second claim. A release with an outdated session id must not
  // lift what the new session holds.
  EXPECT_EQ(harness.backend->release_all_count(), 1);
}

// A backend that lends input out per phone (a remote-desktop session) learns when a phone takes
// control and when it leaves, after what it held is released; the same phone reconnecting keeps it.
TEST(AppState, TheBackendLearnsWhenAPhoneTakesAndLeavesControl) {
  using Control = fakes::RecordingInputBackend::Control;
  testutil::StateHarness harness;
  auto state = harness.make();
  auto first = state->claim("phone");
  ASSERT_TRUE(first);
  EXPECT_EQ(harness.backend->control(), (Control{1, 0, 0}));
  auto second = state->claim("phone");
  ASSERT_TRUE(second);
  EXPECT_EQ(harness.backend->control(), (Control{1, 0, 0}));
  state->release_claim("phone", first->session_id);
  EXPECT_EQ(harness.backend->control(), (Control{1, 0, 0})) << "the old connection's release";
  state->release_claim("phone", second->session_id);
  // Control is taken once and given back once. The 2 counts the release-alls done by the time
  // control ends: one by the replacing claim and one by this release. It was still 0 after the
  // reconnect, because the phone had not left control then.
  EXPECT_EQ(harness.backend->control(), (Control{1, 1, 2}));
  ASSERT_TRUE(state->claim("other"));
  EXPECT_EQ(harness.backend->control(), (Control{2, 1, 2}));
}

// Ending a session takes two steps: cancellation tells the connection to stop, and `release_claim`
// empties the slot. In between, the old phone can no longer send input and the new one cannot
// enter yet, so input of two phones never overlaps.
TEST(AppState, AnotherPhoneWaitsUntilACancelledSessionIsReleased) {
  testutil::StateHarness harness;
  auto state = harness.make();
  auto held = state->claim("a");
  ASSERT_TRUE(held);
  EXPECT_FALSE(state->claim("b"));
  state->disconnect_client("a");
  EXPECT_TRUE(held->cancel.is_cancelled());
  EXPECT_EQ(state->session_end_reason("a", held->session_id), "manual-disconnect");
  EXPECT_FALSE(state->claim("b")) << "cancelled but not yet released";
  EXPECT_FALSE(state->authorize_input("a", held->session_id));
  // The cancelled session still fills the slot, but it is no longer shown as connected.
  EXPECT_EQ(state->connected_id(), std::nullopt);
  state->release_claim("a", held->session_id);
  EXPECT_EQ(harness.backend->release_all_count(), 1);
  // The reason is kept with the session in the slot, so it must be read before the release.
  // Afterwards only the general answer is left.
  EXPECT_EQ(state->session_end_reason("a", held->session_id), "session-replaced") << "slot is empty";
  auto next = state->claim("b");
  ASSERT_TRUE(next);
  EXPECT_EQ(state->connected_id(), "b");
}

// A cancellation without a client id hits whoever holds the slot; one with an id hits only that
// phone. For "b" the session of "a" goes on, and its end reason is the general one because none
// was set.
TEST(AppState, CancellationTargetsTheGivenPhoneOrAny) {
  struct Case {
    std::optional<std::string_view> client;
    bool cancelled;
  };
  const Case cases[] = {{std::nullopt, true}, {"a", true}, {"b", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.client.value_or("(any)"));
    testutil::StateHarness harness;
    auto state = harness.make();
    auto held = state->claim("a");
    ASSERT_TRUE(held);
    state->cancel_session(c.client, "connections-disabled");
    // No guard is out, so the cancellation is applied within the call and no job is queued.
    EXPECT_TRUE(harness.deferred.empty());
    EXPECT_EQ(held->cancel.is_cancelled(), c.cancelled);
    EXPECT_EQ(state->session_end_reason("a", held->session_id),
              c.cancelled ? "connections-disabled" : "session-replaced");
  }
}

// While a guard is out, `cancel_session` cannot touch the session and does not wait for it either.
// It queues one job that applies the cancellation later, so a caller is not held up by running
// input.
TEST(AppState, CancellationWaitsForABusySession) {
  testutil::StateHarness harness;
  auto state = harness.make();
  auto held = state->claim("a");
  ASSERT_TRUE(held);
  {
    auto guard = state->authorize_input("a", held->session_id);
    ASSERT_TRUE(guard);
    state->cancel_session(std::nullopt, "connections-disabled");  // returns at once, guard or not
    EXPECT_FALSE(held->cancel.is_cancelled());
    EXPECT_EQ(harness.deferred.size(), 1u);
  }
  // The guard ended with the block above, so the job finds the session free.
  harness.run_deferred();
  EXPECT_TRUE(held->cancel.is_cancelled());
  EXPECT_EQ(state->session_end_reason("a", held->session_id), "connections-disabled");
}

// The next one to take the slot applies a waiting cancellation before its own check, so a refused
// frame always finds the session cancelled and its reason set, whenever the deferred job gets to run.
TEST(AppState, TheNextLookAtTheSessionAppliesAWaitingCancellation) {
  testutil::StateHarness harness;
  auto state = harness.make();
  auto held = state->claim("a");
  ASSERT_TRUE(held);
  {
    auto guard = state->authorize_input("a", held->session_id);
    ASSERT_TRUE(guard);
    state->cancel_session("a", "manual-disconnect");
  }
  // The queued job has not run yet, so it is this call that applies the cancellation and then
  // refuses the input.
  EXPECT_FALSE(state->authorize_input("a", held->session_id));
  EXPECT_TRUE(held->cancel.is_cancelled());
  EXPECT_EQ(state->session_end_reason("a", held->session_id), "manual-disconnect");
  harness.run_deferred();  // finds nothing left to do
  EXPECT_EQ(state->session_end_reason("a", held->session_id), "manual-disconnect");
}

// A waiting cancellation belongs to the session it was asked for, not to the phone. Here both
// sessions have the client id "a", so comparing the client id alone would end the wrong one.
TEST(AppState, DeferredCancellationNeverEndsANewerSession) {
  testutil::StateHarness harness;
  auto state = harness.make();
  auto old_session = state->claim("a");
  ASSERT_TRUE(old_session);
  {
    auto guard = state->authorize_input("a", old_session->session_id);
    ASSERT_TRUE(guard);
    state->cancel_session("a", "manual-disconnect");
  }
  // Empties the slot while the job still waits, which lets the same phone claim a new session
  // before the job runs.
  state->release_claim("a", old_session->session_id);
  auto newer = state->claim("a");
  ASSERT_TRUE(newer);
  harness.run_deferred();
  EXPECT_FALSE(newer->cancel.is_cancelled());
  EXPECT_EQ(state->session_end_reason("a", newer->session_id), "session-replaced");
  EXPECT_TRUE(state->authorize_input("a", newer->session_id));
}

// The queued job must neither keep the state alive nor use it once it is destroyed.
TEST(AppState, DeferredCancellationOutlivedByNoState) {
  testutil::StateHarness harness;
  auto state = harness.make();
  auto held = state->claim("a");
  ASSERT_TRUE(held);
  {
    auto guard = state->authorize_input("a", held->session_id);
    state->cancel_session(std::nullopt, "connections-disabled");
  }
  state.reset();
  harness.run_deferred();  // nothing left to cancel, and nothing to crash on
  // Destroying the state does not cancel the session by itself, and the late job had nothing to
  // apply it to.
  EXPECT_FALSE(held->cancel.is_cancelled());
}

// Admission needs both: connections enabled and no update required. Only the first row meets this,
// and claims, input and the connected queries all follow it.
TEST(AppState, AdmissionConditionGatesClaimsInputAndQueries) {
  struct Case {
    bool enabled;
    bool update_required;
  };
  const Case cases[] = {{true, false}, {false, false}, {true, true}, {false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "enabled=" << c.enabled << " update=" << c.update_required);
    const bool admitted = c.enabled && !c.update_required;
    testutil::StateHarness harness;
    auto state = harness.make();
    // Claimed before the flags change, since a claim is itself refused without admission.
    auto held = state->claim("a");
    ASSERT_TRUE(held);
    state->exchange_connections_enabled(c.enabled);
    state->exchange_update_required(c.update_required);
    EXPECT_EQ(state->admitted(), admitted);
    EXPECT_EQ(state->authorize_input("a", held->session_id).has_value(), admitted);
    EXPECT_EQ(state->connected_id().has_value(), admitted);
    EXPECT_EQ(state->connected_name().has_value(), admitted);
    // Empties the slot first, so that the last claim depends on admission alone.
    state->release_claim("a", held->session_id);
    EXPECT_EQ(state->claim("a").has_value(), admitted);
  }
}

TEST(AppState, ConnectionSwitchIsInertWhileAnUpdateIsRequired) {
  testutil::StateHarness harness;
  auto state = harness.make();
  auto held = state->claim("a");
  ASSERT_TRUE(held);
  state->exchange_update_required(true);
  // Ignored: the switch keeps its position and the session goes on. The same call takes effect
  // below once the update requirement is lifted.
  state->set_connections_switch(false);
  EXPECT_TRUE(state->connections_enabled());
  EXPECT_FALSE(held->cancel.is_cancelled());
  state->exchange_update_required(false);
  state->set_connections_switch(false);
  EXPECT_FALSE(state->connections_enabled());
  // Turning the switch off also ends the running session, and turning it on again only allows new
  // ones.
  EXPECT_EQ(state->session_end_reason("a", held->session_id), "connections-disabled");
  state->set_connections_switch(true);
  EXPECT_TRUE(state->connections_enabled());
}

TEST(AppState, ConnectedNameFallsBackToTelefon) {
  struct Case {
    const char* paired_name;  // nullptr: not paired
    const char* shown;
  };
  // A name of spaces alone counts as no name, just like a phone that was never paired.
  const Case cases[] = {{"Ayşe'nin telefonu", "Ayşe'nin telefonu"}, {"  ", "Telefon"}, {nullptr, "Telefon"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.paired_name ? c.paired_name : "(unknown)");
    testutil::StateHarness harness;
    trust::PairStore store;
    if (c.paired_name) {
      ASSERT_TRUE(store.remember("a", c.paired_name, "token"));
    }
    auto state = harness.make_with(std::move(store));
    ASSERT_TRUE(state->claim("a"));
    EXPECT_EQ(state->connected_name(), c.shown);
  }
}

TEST(AppState, ForgettingADeviceEndsItsSession) {
  testutil::StateHarness harness;
  trust::PairStore store(harness.dir() / "paired.json");
  ASSERT_TRUE(store.remember("a", "Ayşe", "token"));
  auto state = harness.make_with(std::move(store));
  auto held = state->claim("a");
  ASSERT_TRUE(held);
  state->forget_client("a");
  EXPECT_EQ(state->session_end_reason("a", held->session_id), "device-forgotten");
  // The quotes are part of the search, so it finds the id as a JSON string and not the letter
  // inside another word.
  EXPECT_EQ(testutil::read_text(harness.dir() / "paired.json").find("\"a\""), std::string::npos);
}

TEST(AppState, ForgettingADeviceThatCannotBeSavedKeepsTheSession) {
  testutil::StateHarness harness;
  const auto dir = harness.dir() / "sub";
  trust::PairStore store(dir / "paired.json");
  ASSERT_TRUE(store.remember("a", "Ayşe", "token").has_value());  // paired and saved
  auto state = harness.make_with(std::move(store));
  ASSERT_EQ(state->with_store([](trust::PairStore& s) { return s.name_of("a"); }), "Ayşe");
  auto held = state->claim("a");
  ASSERT_TRUE(held);
  // From now on the file cannot be written: its directory has become a regular file.
  std::filesystem::remove_all(dir);
  testutil::write_text(dir, "");
  // The log is shared by the whole test process, so only the difference to this earlier count says
  // something about this call.
  const int logged = testutil::count_logged("eşleşmiş cihaz silinemedi error=");
  state->forget_client("a");
  EXPECT_EQ(testutil::count_logged("eşleşmiş cihaz silinemedi error="), logged + 1);
  EXPECT_FALSE(held->cancel.is_cancelled());
  // An empty queue shows that the session was really left alone and that no cancellation is
  // waiting for later.
  EXPECT_TRUE(harness.deferred.empty());
  EXPECT_TRUE(state->authorize_input("a", held->session_id).has_value());
}

// Stands in for the latency capture. It keeps only whether a start time came with a report,
// because the times themselves differ from run to run.
class RecordingTiming : public InputTiming {
 public:
  bool capture_active() const override { return active; }
  void backend(std::optional<TimePoint> start) override { reports.push_back(start.has_value()); }
  bool active = false;
  std::vector<bool> reports;  // whether each report carried a start time
};

TEST(AppState, RelativeMovesAreReportedToTheLatencyCapture) {
  testutil::StateHarness harness;
  auto timing = std::make_shared<RecordingTiming>();
  // Put together by hand to pass in `timing`. The lambda drops deferred jobs, which does no harm
  // here because no session is cancelled.
  AppState::Parts parts{trust::Identity{}, trust::PairStore(),           settings::Settings{},
                        harness.backend,   [](std::function<void()>) {}, timing};
  auto state = AppState::create(std::move(parts));
  state->apply_input(MoveRelative{3, 0});
  timing->active = true;
  state->apply_input(MoveRelative{0, -1});
  state->apply_input(MoveRelative{0, 0});
  state->apply_input(Button{true, input::Button::Right});
  // Four commands give two reports. The first move came while the capture was off, so it has no
  // start time; the second has one. The move by zero and the button press are not reported, though
  // all four reach the backend.
  EXPECT_THAT(timing->reports, ::testing::ElementsAre(false, true));
  EXPECT_EQ(harness.backend->applied().size(), 4u);
}

TEST(AppState, SettingsAndWarningsPassThrough) {
  testutil::StateHarness harness;
  auto state = harness.make();
  settings::Settings changed;
  changed.port = 40000;
  state->update_settings(changed);
  EXPECT_EQ(state->settings(), changed);
  harness.backend->set_warnings({"erişilebilirlik izni yok"});
  EXPECT_THAT(state->input_warnings(), ::testing::ElementsAre("erişilebilirlik izni yok"));
  // Lifts held input without a session being claimed.
  state->release_input();
  EXPECT_EQ(harness.backend->release_all_count(), 1);
}

TEST(PairingPermits, OnePromptAtATime) {
  PairingPermits permits;
  auto first = permits.try_take();
  ASSERT_TRUE(first);
  EXPECT_FALSE(permits.available());
  EXPECT_FALSE(permits.try_take());
  // Destroying the permit gives it back; there is no separate call for it.
  first.reset();
  EXPECT_TRUE(permits.available());
  EXPECT_TRUE(permits.try_take());
}

}  // namespace
}  // namespace halvo::state
