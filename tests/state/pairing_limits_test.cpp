// The pairing-limit operations of AppState, with their file.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "agent/state/app_state.h"
#include "core/json.h"
#include "state/state_harness.h"
#include "support/log_capture.h"

namespace halvo::state {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testutil::read_text;
using testutil::write_text;

// The same moment on both clocks. `ms_since_start` ties them together for later times.
const TimePoint kStart = TimePoint{} + 1000h;
constexpr std::uint64_t kStartMs = 1'700'000'000'000;

// Gives wall-clock time, not a span: `kStart` + 4 s becomes `kStartMs` + 4000.
std::uint64_t ms_since_start(TimePoint t) {
  return kStartMs +
         static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(t - kStart).count());
}

// Five rejections one second apart; returns the time of the last.
TimePoint deny_five(AppState& state, std::string_view client, TimePoint from) {
  // `t` moves on after the fifth rejection too, so it ends at `from` + 5 s. The last rejection,
  // where the lock starts, was at `from` + 4 s.
  TimePoint t = from;
  for (int i = 0; i < 5; ++i, t += 1s) state.note_pairing_denied(client, t, ms_since_start(t));
  return t - 1s;
}

// Uses `EXPECT` because `ASSERT` works only in functions that return void. A text that does not
// parse fails the test and gives an empty value.
core::Json file_json(const testutil::StateHarness& harness) {
  auto parsed = core::parse_json(read_text(harness.limits_file()));
  EXPECT_TRUE(parsed);
  return parsed ? *parsed : core::Json();
}

TEST(PairingLimits, LockoutScheduleDoublesUpTo2560Minutes) {
  testutil::StateHarness harness;
  auto state = harness.make(kStart, kStartMs);
  const std::uint64_t expected_minutes[] = {10, 20, 40, 80, 160, 320, 640, 1280, 2560, 2560, 2560};
  // Each round starts at the exact end of the lock before it, the first moment at which rejections
  // count again.
  TimePoint t = kStart;
  for (std::size_t lockout = 0; lockout < std::size(expected_minutes); ++lockout) {
    SCOPED_TRACE(lockout + 1);
    TimePoint locked_at = deny_five(*state, "phone", t);
    EXPECT_EQ(state->pairing_wait_minutes("phone", locked_at), expected_minutes[lockout]);
    const std::uint64_t until_ms = ms_since_start(locked_at) + expected_minutes[lockout] * 60'000;
    // No `save_pairing_on` was set, so saving happens within the call and the file is already up
    // to date.
    core::Json gate = file_json(harness)["phone"];
    EXPECT_EQ(gate["until_unix_ms"], until_ms);
    EXPECT_EQ(gate["level"], lockout + 1);
    EXPECT_EQ(gate["denied_unix_ms"], core::Json::array()) << "failures are cleared by a lockout";
    t = locked_at + std::chrono::minutes(expected_minutes[lockout]);
    EXPECT_EQ(state->pairing_wait_minutes("phone", t - 1ns), 1u);
    EXPECT_EQ(state->pairing_wait_minutes("phone", t), std::nullopt);
  }
}

TEST(PairingLimits, AFifthRejectionAfterTheFirstAgedOutDoesNotLock) {
  testutil::StateHarness harness;
  auto state = harness.make(kStart, kStartMs);
  // At 61 s the first rejection has aged out, which leaves 2, 3, 4 and 61. The wall-clock argument
  // stays the same, because the steady time alone decides.
  for (auto offset : {0s, 2s, 3s, 4s, 61s}) state->note_pairing_denied("phone", kStart + offset, kStartMs);
  EXPECT_EQ(state->pairing_wait_minutes("phone", kStart + 61s), std::nullopt);
  EXPECT_EQ(file_json(harness)["phone"]["denied_unix_ms"].size(), 4u);
}

TEST(PairingLimits, RejectionDuringALockoutWritesNothing) {
  testutil::StateHarness harness;
  auto state = harness.make(kStart, kStartMs);
  TimePoint locked_at = deny_five(*state, "phone", kStart);
  // With the file gone, a save would show by bringing it back. The lock's end is not moved either,
  // so phones that keep trying do not extend it.
  std::filesystem::remove(harness.limits_file());
  state->note_pairing_denied("phone", locked_at + 1s, ms_since_start(locked_at + 1s));
  EXPECT_FALSE(std::filesystem::exists(harness.limits_file()));
  EXPECT_EQ(state->pairing_wait_minutes("phone", locked_at), 10u);
}

TEST(PairingLimits, EmptyClientIdIsIgnored) {
  testutil::StateHarness harness;
  auto state = harness.make(kStart, kStartMs);
  // No gate is made for an empty id, so requests without one can neither lock each other out nor
  // create a file.
  deny_five(*state, "", kStart);
  EXPECT_FALSE(std::filesystem::exists(harness.limits_file()));
  EXPECT_EQ(state->pairing_wait_minutes("", kStart), std::nullopt);
}

TEST(PairingLimits, ExpiredLockIsClearedByTheWaitQuery) {
  testutil::StateHarness harness;
  auto state = harness.make(kStart, kStartMs);
  TimePoint locked_at = deny_five(*state, "phone", kStart);
  // This is 59.5 s into the lock; 9 minutes and half a second remain, rounded up to 10.
  EXPECT_EQ(state->pairing_wait_minutes("phone", locked_at + 10min - 9min - 500ms), 10u);
  EXPECT_EQ(state->pairing_wait_minutes("phone", locked_at + 10min), std::nullopt);
  // Cleared, not merely over: asked about an earlier moment, no lock is left to report.
  EXPECT_THAT(state->blocked_clients(locked_at), IsEmpty());
  EXPECT_EQ(state->pairing_wait_minutes("phone", locked_at), std::nullopt);
}

TEST(PairingLimits, FileSurvivesARestart) {
  testutil::StateHarness harness;
  std::uint64_t until_ms = 0;
  {
    auto state = harness.make(kStart, kStartMs);
    state->remember_pairing_name("locked", "Ayşe", kStart, kStartMs);
    // The fifth rejection is at 4 s, so the lock ends 604 s after the start.
    until_ms = ms_since_start(deny_five(*state, "locked", kStart)) + 600'000;
    state->note_pairing_denied("counting", kStart, kStartMs);            // 60,000 ms old at the restart
    state->note_pairing_denied("counting", kStart + 1ms, kStartMs + 1);  // 59,999 ms old
  }
  // Another boot: the monotonic clock starts elsewhere, the wall clock goes on.
  const TimePoint boot = TimePoint{} + 5h;
  const std::uint64_t boot_ms = kStartMs + 60'000;
  // The first state was destroyed with its block, so what this one knows comes from the file
  // alone.
  auto state = harness.make(boot, boot_ms);
  EXPECT_TRUE(state->connections_enabled());
  EXPECT_THAT(state->advertised_locks(boot),
              ElementsAre(std::pair(advertised_lock_key("locked"), std::to_string(until_ms))));
  EXPECT_EQ(state->pairing_wait_minutes("locked", boot), 10u);  // 9 minutes 4 seconds left
  // The list shows the whole seconds left plus one: 604 - 60 = 544 gives 545.
  EXPECT_THAT(state->blocked_clients(boot), ElementsAre(BlockedClient{"locked", "Ayşe", 545}));
  // One failure survived: four more lock, three do not.
  for (int i = 0; i < 3; ++i) state->note_pairing_denied("counting", boot, boot_ms);
  EXPECT_EQ(state->pairing_wait_minutes("counting", boot), std::nullopt);
  state->note_pairing_denied("counting", boot, boot_ms);
  EXPECT_EQ(state->pairing_wait_minutes("counting", boot), 10u);
}

TEST(PairingLimits, LockTooFarAheadIsCutToTheLongestLockout) {
  testutil::StateHarness harness;
  // An end far beyond what a lockout can last. It is cut to 2560 minutes from the load, which is
  // 153,600,000 ms, so a damaged value cannot lock a phone for years.
  write_text(harness.limits_file(),
             R"({"p":{"name":"","denied_unix_ms":[],"until_unix_ms":99999999999999,"level":12}})");
  auto state = harness.make(kStart, kStartMs);
  EXPECT_EQ(state->pairing_wait_minutes("p", kStart), 2560u);
  EXPECT_THAT(state->advertised_locks(kStart),
              ElementsAre(std::pair(advertised_lock_key("p"), std::to_string(kStartMs + 153'600'000))));
}

TEST(PairingLimits, BlockedClientsAndAdvertisedLocksAtTheEdges) {
  testutil::StateHarness harness;
  auto state = harness.make(kStart, kStartMs);
  TimePoint locked_at = deny_five(*state, "abc", kStart);
  const TimePoint end = locked_at + 10min;
  struct Case {
    TimePoint now;
    std::optional<std::uint64_t> remaining_seconds;
    bool advertised;
  };
  // Remaining seconds are the whole seconds plus one: 598.5 gives 599 and less than one gives 1.
  // At the exact end this still gives 1, while the announcement already treats the lock as over.
  const Case cases[] = {
      {locked_at + 1500ms, 599, true},
      {end - 1ns, 1, true},
      {end, 1, false},  // ends now: still listed, no longer announced
      {end + 1ns, std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE((c.now - locked_at).count());
    auto blocked = state->blocked_clients(c.now);
    if (c.remaining_seconds) {
      // No name was remembered for this phone, so the list shows the fallback name.
      EXPECT_THAT(blocked, ElementsAre(BlockedClient{"abc", "Telefon", *c.remaining_seconds}));
    } else {
      EXPECT_THAT(blocked, IsEmpty());
    }
    // The announcement wakes when the lock it publishes ends, and not after.
    EXPECT_EQ(state->next_lock_end(c.now), c.advertised ? std::optional<TimePoint>(end) : std::nullopt);
    auto locks = state->advertised_locks(c.now);
    if (c.advertised) {
      // The value is the lock's end in wall-clock milliseconds, not the time left, so it stays the
      // same while the lock runs.
      EXPECT_THAT(locks, ElementsAre(std::pair(std::string("lock-ba7816bf8f01cfea"),
                                               std::to_string(ms_since_start(locked_at) + 600'000))));
    } else {
      EXPECT_THAT(locks, IsEmpty());
    }
  }
}

TEST(PairingLimits, UnblockAndResetRemoveGates) {
  testutil::StateHarness harness;
  auto state = harness.make(kStart, kStartMs);
  deny_five(*state, "a", kStart);
  deny_five(*state, "b", kStart);
  // A successful pairing removes the whole gate with its level, even while a lock runs. A later
  // lockout of this phone starts at 10 minutes again.
  state->note_pairing_ok("a", kStart, kStartMs);
  EXPECT_EQ(state->pairing_wait_minutes("a", kStart + 5s), std::nullopt);
  EXPECT_FALSE(file_json(harness).contains("a"));
  EXPECT_TRUE(file_json(harness).contains("b"));
  state->clear_pairing_locks(kStart, kStartMs);
  // Clearing writes an empty map instead of deleting the file.
  EXPECT_EQ(read_text(harness.limits_file()), "{}");
  EXPECT_THAT(state->blocked_clients(kStart + 5s), IsEmpty());
}

TEST(PairingLimits, RememberedNameIsSavedOnlyWhenItChanges) {
  testutil::StateHarness harness;
  auto state = harness.make(kStart, kStartMs);
  // A new phone without a name: nothing changed, nothing is written.
  state->remember_pairing_name("p", "", kStart, kStartMs);
  EXPECT_FALSE(std::filesystem::exists(harness.limits_file()));
  // A rejection makes the gate worth saving; with a name alone it would be left out of the file.
  state->note_pairing_denied("p", kStart, kStartMs);
  state->remember_pairing_name("p", "Telefonum", kStart, kStartMs);
  EXPECT_EQ(read_text(harness.limits_file()),
            R"({"p":{"name":"Telefonum","denied_unix_ms":[1700000000000],"until_unix_ms":0,"level":0}})");
  // Removed so that the next call's save, if there were one, could be seen.
  std::filesystem::remove(harness.limits_file());
  state->remember_pairing_name("p", "Telefonum", kStart, kStartMs);
  EXPECT_FALSE(std::filesystem::exists(harness.limits_file()));
  // An empty name replaces a known one and counts as a change, so it is saved.
  state->remember_pairing_name("p", "", kStart, kStartMs);
  EXPECT_EQ(file_json(harness)["p"]["name"], "");
}

TEST(PairingLimits, GatesThatTellNothingAreNotSaved) {
  testutil::StateHarness harness;
  auto state = harness.make(kStart, kStartMs);
  state->remember_pairing_name("named", "Telefonum", kStart, kStartMs);  // a name only
  state->note_pairing_denied("old", kStart, kStartMs);                   // a rejection that ages out
  state->note_pairing_denied("recent", kStart + 30s, kStartMs + 30'000);
  // This phone has no gate, yet the call still saves. At 61 s the rejection of "old" has aged out,
  // while that of "recent" is 31 s old and stays.
  state->note_pairing_ok("none", kStart + 61s, kStartMs + 61'000);  // saves at that time
  const core::Json saved = file_json(harness);
  EXPECT_FALSE(saved.contains("named"));
  EXPECT_FALSE(saved.contains("old"));
  EXPECT_TRUE(saved.contains("recent"));
  // The name is still known in memory for the restricted-devices list.
  deny_five(*state, "named", kStart + 62s);
  // The lock starts at 66 s and ends at 666 s. At 70 s there are 596 whole seconds left, shown as
  // 597.
  EXPECT_THAT(state->blocked_clients(kStart + 70s), ElementsAre(BlockedClient{"named", "Telefonum", 597}));
}

TEST(PairingLimits, TableStaysWithinItsCapUnderFreshIds) {
  testutil::StateHarness harness;
  auto state = harness.make(kStart, kStartMs);
  // Locked before the burst, so by age alone this gate would be the first to go.
  deny_five(*state, "locked", kStart);
  // The saves of the burst are written once, at the end.
  std::function<void()> save;
  // One variable is enough for the job: while a save waits, further requests join it and send no
  // second one.
  state->save_pairing_on([&](std::function<void()> job) { save = std::move(job); });
  TimePoint t = kStart + 10s;
  // Goes 500 ids past the cap. Each id makes its gate with the name and then gets a rejection, 1
  // ms after the id before it.
  for (std::size_t i = 0; i < kMaxGates + 500; ++i, t += 1ms) {
    const std::string id = "fresh-" + std::to_string(i);
    state->remember_pairing_name(id, "x", t, kStartMs);
    state->note_pairing_denied(id, t, kStartMs);
  }
  ASSERT_TRUE(save);
  save();
  const core::Json saved = file_json(harness);
  EXPECT_EQ(saved.size(), kMaxGates);
  // The running lock stays; the oldest fresh ids went first.
  EXPECT_TRUE(saved.contains("locked"));
  EXPECT_FALSE(saved.contains("fresh-0"));
  EXPECT_TRUE(saved.contains("fresh-" + std::to_string(kMaxGates + 499)));
  // The lock was kept in memory too, not just in the saved file.
  EXPECT_EQ(state->pairing_wait_minutes("locked", t), 10u);
}

TEST(PairingLimits, SavesRunWhereTheyAreSentAndBurstsFoldIntoOneWrite) {
  testutil::StateHarness harness;
  auto state = harness.make(kStart, kStartMs);
  // Stands in for a thread pool: jobs are collected here and run only when the test calls them.
  std::deque<std::function<void()>> saves;
  state->save_pairing_on([&](std::function<void()> job) { saves.push_back(std::move(job)); });
  for (int i = 0; i < 3; ++i) state->note_pairing_denied("p" + std::to_string(i), kStart, kStartMs);
  // Nothing is written on the calling thread, and the three requests wait as one save.
  EXPECT_FALSE(std::filesystem::exists(harness.limits_file()));
  ASSERT_EQ(saves.size(), 1u);
  saves.front()();
  saves.pop_front();
  EXPECT_EQ(file_json(harness).size(), 3u);
  // The next request after the write schedules again.
  state->note_pairing_ok("p0", kStart, kStartMs);
  // A new job shows that the finished write no longer counts as waiting. Otherwise later changes
  // would never be scheduled.
  ASSERT_EQ(saves.size(), 1u);
  // A save the pool never ran is written by the flush at exit.
  saves.clear();
  state->flush_pairing();
  // "p0" paired successfully and lost its gate, so two of the three are left.
  EXPECT_EQ(file_json(harness).size(), 2u);
}

TEST(PairingLimits, TheGatesStayUsableWhileAWriteRuns) {
  testutil::StateHarness harness;
  auto state = harness.make(kStart, kStartMs);
  std::mutex mutex;
  std::condition_variable changed;
  bool writing = false;
  bool release = false;
  std::thread writer;
  // Called once in this test. A second call would assign to a `std::thread` that is still
  // joinable, which ends the program, so the second rejection must join the waiting save.
  state->save_pairing_on([&](std::function<void()> job) {
    writer = std::thread([&, job = std::move(job)] {
      {
        std::unique_lock lock(mutex);
        writing = true;
        changed.notify_all();
        // Holds the save back until the test has changed the gates. The flags are checked under
        // the mutex, so a notification sent before the wait begins is not lost.
        changed.wait(lock, [&] { return release; });
      }
      job();
    });
  });
  // Returns although its save is still held back; saving on this thread would block here for good.
  state->note_pairing_denied("a", kStart, kStartMs);
  {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return writing; });
  }
  // While the save is pending, the gates answer and change at once, and the change joins the save.
  state->note_pairing_denied("b", kStart, kStartMs);
  EXPECT_EQ(state->pairing_wait_minutes("a", kStart), std::nullopt);
  {
    std::lock_guard lock(mutex);
    release = true;
  }
  changed.notify_all();
  // The file may be read only after the writer has ended, and the thread must be joined before it
  // is destroyed.
  writer.join();
  const core::Json saved = file_json(harness);
  EXPECT_TRUE(saved.contains("a"));
  EXPECT_TRUE(saved.contains("b"));
}

TEST(PairingLimits, UnreadableFileDisablesConnections) {
  struct Case {
    const char* name;
    std::optional<std::string> content;  // nothing: no file at all
    bool enabled;
  };
  // A missing file is a normal first start, but one that exists and cannot be understood turns
  // connections off. Otherwise damaging the file would lift the locks. An empty file counts as
  // damaged.
  const Case cases[] = {
      {"missing", std::nullopt, true},
      {"empty", "", false},
      {"garbled", "{\"p\":", false},
      {"not a gate map", R"({"p":[]})", false},
      {"valid", R"({"p":{"name":"","denied_unix_ms":[],"until_unix_ms":0,"level":1}})", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testutil::StateHarness harness;
    if (c.content) write_text(harness.limits_file(), *c.content);
    // Counted before the state is made, because loading, and so the message, happens while it is
    // being made.
    const int logged =
        testutil::count_logged("deneme kayıtları okunamadı; bağlantılar yerel sıfırlamaya kadar kapalı error=");
    auto state = harness.make(kStart, kStartMs);
    EXPECT_EQ(state->connections_enabled(), c.enabled);
    // Holds for the valid file too: its gate has a level but no running lock.
    EXPECT_THAT(state->blocked_clients(kStart), IsEmpty());
    EXPECT_EQ(testutil::count_logged("deneme kayıtları okunamadı; bağlantılar yerel sıfırlamaya kadar kapalı error="),
              logged + (c.enabled ? 0 : 1));
  }
}

TEST(PairingLimits, ReadErrorOtherThanMissingDisablesConnections) {
  testutil::StateHarness harness;
  std::filesystem::create_directory(harness.limits_file());  // reading a directory fails
  EXPECT_FALSE(harness.make(kStart, kStartMs)->connections_enabled());
}

TEST(PairingLimits, StoreWithoutFileKeepsGatesInMemoryOnly) {
  testutil::StateHarness harness;
  // A store without a path gives the limits no path either, since their file lies next to the
  // store's.
  auto state = harness.make_with(trust::PairStore(), kStart, kStartMs);
  EXPECT_EQ(state->limits_path(), std::nullopt);
  EXPECT_TRUE(state->connections_enabled());
  deny_five(*state, "p", kStart);
  // Asked at the moment the lock starts, so the full 10 minutes remain.
  EXPECT_EQ(state->pairing_wait_minutes("p", kStart + 4s), 10u);
  EXPECT_TRUE(std::filesystem::is_empty(harness.dir()));
}

TEST(PairingLimits, SaveFailureIsLoggedAndGatesStay) {
  testutil::StateHarness harness;
  write_text(harness.dir() / "blocker", "");
  // The limits file would live inside a regular file: nothing can be written there.
  auto state = harness.make_with(trust::PairStore(harness.dir() / "blocker" / "paired.json"), kStart, kStartMs);
  const int logged = testutil::count_logged("deneme kısıtları kaydedilemedi error=");
  deny_five(*state, "p", kStart);
  // Each of the five rejections tries its own save and logs its own failure. The gates in memory
  // do not depend on the write, so the lock still holds.
  EXPECT_EQ(testutil::count_logged("deneme kısıtları kaydedilemedi error="), logged + 5);
  EXPECT_EQ(state->pairing_wait_minutes("p", kStart + 4s), 10u);
}

}  // namespace
}  // namespace halvo::state
