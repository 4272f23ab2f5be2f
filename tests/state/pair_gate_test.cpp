/*
 * Checks the rules that limit pairing attempts, as plain functions on a `PairGate`. Rejections
 * gather in `failures` until the fifth within a minute turns them into a lock, and each lock
 * raises `level`, which lengthens the next one. Gates are also turned into a stored form and JSON
 * text and back, and evicted when their table grows too large. Times are passed in, so no test
 * waits: the steady time decides, the wall-clock milliseconds go to the file, and both must name
 * the same moment.
 */
#include "agent/state/pair_gate.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

namespace halvo::state {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

// Well past the clock's zero point, so that tests can also go back in time from here.
const TimePoint kNow = TimePoint{} + 1000h;
constexpr std::uint64_t kNowMs = 1'700'000'000'000;

TEST(PairGate, LockoutLengthDoublesUpToTheLongest) {
  // Ten minutes doubled once per level: level 8 gives 10 * 256 = 2560, and higher levels stay
  // there. The largest possible level must give the same and not overflow.
  const std::int64_t expected[] = {10, 20, 40, 80, 160, 320, 640, 1280, 2560, 2560, 2560};
  for (std::uint32_t level = 0; level < std::size(expected); ++level) {
    SCOPED_TRACE(level);
    EXPECT_EQ(lockout_length(level).count(), expected[level]);
  }
  EXPECT_EQ(lockout_length(std::numeric_limits<std::uint32_t>::max()).count(), 2560);
}

TEST(PairGate, FiveRejectionsWithinTheWindowLock) {
  struct Case {
    const char* name;
    std::vector<std::chrono::milliseconds> offsets;  // from the first rejection
    bool locked;
    std::size_t failures_left;
  };
  // A rejection counts while it is less than 60 s old. At exactly 60 s the first one drops out and
  // four remain, so there is no lock. A lock empties the list, hence 0 left.
  const Case cases[] = {
      {"five within a minute", {0ms, 1s, 2s, 3s, 4s}, true, 0},
      {"fifth 59.999 s after the first", {0ms, 1s, 2s, 3s, 59'999ms}, true, 0},
      {"fifth 60 s after the first", {0ms, 2s, 3s, 4s, 60s}, false, 4},
      {"fifth 61 s after the first", {0ms, 2s, 3s, 4s, 61s}, false, 4},
      {"four", {0ms, 1s, 2s, 3s}, false, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PairGate gate;
    for (auto offset : c.offsets) EXPECT_TRUE(record_denial(gate, kNow + offset, kNowMs + offset.count()));
    EXPECT_EQ(gate.until.has_value(), c.locked);
    EXPECT_EQ(gate.level, c.locked ? 1u : 0u);
    EXPECT_EQ(gate.failures.size(), c.failures_left);
    if (c.locked) {
      // The lock runs from the last rejection, not the first. Its length comes from the level
      // before the raise: level 0 gives 10 minutes, then the level becomes 1.
      EXPECT_EQ(*gate.until, kNow + c.offsets.back() + 10min);
      EXPECT_EQ(gate.until_unix_ms, kNowMs + c.offsets.back().count() + 600'000);
    }
  }
}

TEST(PairGate, RejectionDuringALockoutChangesNothing) {
  PairGate gate;
  gate.until = kNow + 1s;
  gate.until_unix_ms = 42;
  gate.level = 3;
  EXPECT_FALSE(record_denial(gate, kNow, kNowMs));
  EXPECT_TRUE(gate.failures.empty());
  EXPECT_EQ(gate.until_unix_ms, 42u);
  // At its end the lock no longer holds the rejection back.
  EXPECT_TRUE(record_denial(gate, kNow + 1s, kNowMs));
  EXPECT_EQ(gate.failures.size(), 1u);
}

TEST(PairGate, LevelSaturates) {
  PairGate gate;
  gate.level = std::numeric_limits<std::uint32_t>::max();
  // Rejections at the same instant count separately, so five of them lock.
  for (int i = 0; i < 5; ++i) record_denial(gate, kNow, kNowMs);
  EXPECT_EQ(gate.level, std::numeric_limits<std::uint32_t>::max());
  EXPECT_EQ(*gate.until, kNow + 2560min);
}

TEST(PairGate, WaitMinutesRoundUp) {
  struct Case {
    Clock::duration before_end;
    std::optional<std::uint64_t> minutes;
  };
  // Part of a minute counts as a whole one, so a running lock never reads as 0 minutes. At its
  // exact end it is over.
  const Case cases[] = {
      {10min, 10}, {9min + 500ms, 10}, {9min, 9}, {1ns, 1}, {0ns, std::nullopt}, {-1s, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::chrono::duration_cast<std::chrono::milliseconds>(c.before_end).count());
    PairGate gate;
    gate.until = kNow;
    EXPECT_EQ(wait_minutes(gate, kNow - c.before_end), c.minutes);
    EXPECT_EQ(gate.until.has_value(), c.minutes.has_value()) << "an ended lock is cleared";
  }
}

TEST(PairGate, StoredFormKeepsWallClockTimes) {
  PairGate gate{"Ayşe", {kNow - 30'500ms, kNow}, kNow + 5min, kNowMs + 300'000, 2};
  EXPECT_EQ(to_stored(gate, kNow, kNowMs), (StoredPairGate{"Ayşe", {kNowMs - 30'500, kNowMs}, kNowMs + 300'000, 2}));
  gate.until.reset();
  EXPECT_EQ(to_stored(gate, kNow, kNowMs).until_unix_ms, 0u) << "no lock, no end";
  // The first failure is 30,500 ms old but the wall clock reads only 10,000. The unsigned
  // subtraction would wrap around to a huge time, so it stops at 0.
  EXPECT_THAT(to_stored(gate, kNow, 10'000).denied_unix_ms, ElementsAre(0u, 10'000u)) << "saturates at 0";
}

TEST(PairGate, LoadingDropsOldFailuresAndCutsLongLocks) {
  // Ages are taken from the wall clock and carried over to the steady clock. The first failure is
  // exactly 60,000 ms old and goes, the second is 1 ms younger and stays, and the third counts as
  // happening now.
  StoredPairGate stored{"", {kNowMs - 60'000, kNowMs - 59'999, kNowMs + 5'000}, kNowMs + 600'000, 4};
  PairGate gate = from_stored(stored, kNow, kNowMs);
  EXPECT_THAT(gate.failures, ElementsAre(kNow - 59'999ms, kNow)) << "a failure in the future has age 0";
  EXPECT_EQ(gate.until, kNow + 600'000ms);
  EXPECT_EQ(gate.until_unix_ms, kNowMs + 600'000);
  EXPECT_EQ(gate.level, 4u);

  // About 116 days ahead, as after a change of the wall clock. Both ends of the lock are cut
  // together, so the file and the running lock agree.
  stored.until_unix_ms = kNowMs + 10'000'000'000;
  gate = from_stored(stored, kNow, kNowMs);
  EXPECT_EQ(gate.until, kNow + 2560min);
  EXPECT_EQ(gate.until_unix_ms, kNowMs + kLongestLockMs);

  stored.until_unix_ms = kNowMs;
  gate = from_stored(stored, kNow, kNowMs);
  EXPECT_FALSE(gate.until.has_value()) << "a lock ending now is over";
}

TEST(PairGate, FileTextIsCompactWithMembersInOrder) {
  StoredGates gates{{"b", {"Telefonum", {1, 2}, 3, 4}}, {"a", {"", {}, 0, 0}}};
  const std::string text = stored_gates_json(gates);
  EXPECT_EQ(text, R"({"a":{"name":"","denied_unix_ms":[],"until_unix_ms":0,"level":0},)"
                  R"("b":{"name":"Telefonum","denied_unix_ms":[1,2],"until_unix_ms":3,"level":4}})");
  auto parsed = parse_stored_gates(text);
  ASSERT_TRUE(parsed) << parsed.error().full_text();
  EXPECT_EQ(*parsed, gates);
  EXPECT_EQ(stored_gates_json({}), "{}");
}

TEST(PairGate, ParsingRefusesWhatIsNotAGateMap) {
  struct Case {
    const char* text;
    bool valid;
  };
  // Members may come in another order and unknown ones are ignored, but all four known ones are
  // required. 4294967295 is the largest level that fits 32 bits; one more is refused, and so is
  // the same id given twice.
  const Case cases[] = {
      {R"({})", true},
      {R"({"a":{"name":"x","denied_unix_ms":[],"until_unix_ms":0,"level":4294967295}})", true},
      {R"({"z":1})", false},
      {R"({"a":{"level":1,"until_unix_ms":0,"denied_unix_ms":[5],"name":"x","extra":true}})", true},
      {"", false},
      {"{", false},
      {"[]", false},
      {R"({"a":null})", false},
      {R"({"a":{"denied_unix_ms":[],"until_unix_ms":0,"level":0}})", false},
      {R"({"a":{"name":"x","until_unix_ms":0,"level":0}})", false},
      {R"({"a":{"name":"x","denied_unix_ms":[],"level":0}})", false},
      {R"({"a":{"name":"x","denied_unix_ms":[],"until_unix_ms":0}})", false},
      {R"({"a":{"name":"x","denied_unix_ms":[-1],"until_unix_ms":0,"level":0}})", false},
      {R"({"a":{"name":"x","denied_unix_ms":[1.5],"until_unix_ms":0,"level":0}})", false},
      {R"({"a":{"name":"x","denied_unix_ms":[],"until_unix_ms":-5,"level":0}})", false},
      {R"({"a":{"name":"x","denied_unix_ms":[],"until_unix_ms":0,"level":4294967296}})", false},
      {R"({"a":{"name":5,"denied_unix_ms":[],"until_unix_ms":0,"level":0}})", false},
      {R"({"a":{"name":"x","denied_unix_ms":[],"until_unix_ms":0,"level":0},"a":{"name":"x","denied_unix_ms":[],"until_unix_ms":0,"level":0}})",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = parse_stored_gates(c.text);
    EXPECT_EQ(parsed.has_value(), c.valid);
    if (!parsed) {
      EXPECT_TRUE(parsed.error().is(core::ErrorKind::Parse));
    }
  }
}

// Gates that hold nothing current go first, least recently used first: 1, 2, 9. A denial 60 s old
// no longer protects its gate. A recent denial, a level and a running lock outrank use, so those
// go last although their `used` is 0.
TEST(PairGate, EvictionTakesTheLeastTellingAndLeastRecentlyUsedFirst) {
  auto gate = [](std::uint64_t used) {
    PairGate g;
    g.used = used;
    return g;
  };
  Gates gates;
  gates["silent-old"] = gate(1);
  gates["silent-new"] = gate(9);
  gates["denied"] = gate(0);
  gates["denied"].failures.push_back(kNow - 1s);
  gates["stale-denial"] = gate(2);
  gates["stale-denial"].failures.push_back(kNow - 60s);
  gates["level"] = gate(0);
  gates["level"].level = 1;
  gates["locked"] = gate(0);
  gates["locked"].until = kNow + 1s;
  gates["kept"] = gate(0);  // the one being made: never evicted
  const std::vector<std::string> order = {"silent-old", "stale-denial", "silent-new", "denied", "level", "locked"};
  for (std::size_t n = 0; n < order.size(); ++n) {
    SCOPED_TRACE(order[n]);
    EXPECT_TRUE(gates.contains(order[n]));
    // The cap is one below the present size, so each round evicts exactly one gate.
    evict_over_cap(gates, gates.size() - 1, kNow, "kept");
    EXPECT_FALSE(gates.contains(order[n]));
  }
  EXPECT_EQ(gates.size(), 1u);
  // A cap of 0 cannot be met while the named gate is protected, so the table stays above it.
  evict_over_cap(gates, 0, kNow, "kept");
  EXPECT_TRUE(gates.contains("kept"));
}

TEST(PairGate, AdvertisedKeyIsAHashPrefix) {
  // SHA-256("abc") = ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad
  EXPECT_EQ(advertised_lock_key("abc"), "lock-ba7816bf8f01cfea");
}

}  // namespace
}  // namespace halvo::state
