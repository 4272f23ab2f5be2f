// Which spare keycode a character goes on, and when a keycode that typed a key may be moved on,
// with time moved by hand.
#include "input/spare_keycodes.h"

#include <chrono>
#include <variant>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace halvo::input {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;
using Code = SpareKeycodes::Code;
using Symbol = SpareKeycodes::Symbol;
using Move = SpareKeycodes::Move;

constexpr auto kAge = 50ms;
constexpr Symbol A = 0x1004E00, B = 0x1004E01, C = 0x1004E02, D = 0x1004E03, E = 0x1004E04;

class SpareKeycodesTest : public ::testing::Test {
 protected:
  SpareKeycodes::Step plan(std::vector<Symbol> wanted) { return spares_.plan(wanted, now_); }

  // Plans and carries out a remap; fails the test if the step is anything else.
  std::vector<Move> remap(std::vector<Symbol> wanted) {
    const SpareKeycodes::Step step = plan(wanted);
    const auto* r = std::get_if<SpareKeycodes::Remap>(&step);
    EXPECT_NE(r, nullptr) << "step " << step.index();
    if (r == nullptr) return {};
    spares_.moved(r->moves, now_);
    return r->moves;
  }

  // Presses and releases each symbol on its keycode; the server has the events at `now_`.
  void type(std::vector<Symbol> symbols) {
    for (const Symbol s : symbols) {
      const Code code = spares_.code_of(s).value();
      spares_.keyed(code);
      spares_.held(code, true);
      spares_.keyed(code);
      spares_.held(code, false);
    }
  }
  void deliver() { spares_.delivered(now_); }

  SpareKeycodes::Time now_{std::chrono::seconds(1000)};
  SpareKeycodes spares_{{200, 201, 202}, kAge};
};

TEST_F(SpareKeycodesTest, ABatchPutsEachNewSymbolOnItsOwnFreeKeycode) {
  const std::vector<Move> moves = remap({A, B, A, C});
  EXPECT_THAT(moves, UnorderedElementsAre(Move{200, A}, Move{201, B}, Move{202, C}));
  EXPECT_EQ(spares_.code_of(B), Code{201});
  EXPECT_TRUE(spares_.is_spare(202));
  EXPECT_FALSE(spares_.is_spare(42));
}

TEST_F(SpareKeycodesTest, ABatchHoldsAsManyAsThereAreSparesAndKeepsThoseAlreadyPlaced) {
  remap({A});
  // A stays where it is and its keycode is not given to another symbol of the same batch.
  const std::vector<Move> moves = remap({A, B, C, D, E});
  EXPECT_THAT(moves, ElementsAre(Move{201, B}, Move{202, C}));
  EXPECT_EQ(spares_.code_of(A), Code{200});
  EXPECT_FALSE(spares_.code_of(D));
}

TEST_F(SpareKeycodesTest, AKeycodeThatTypedIsMovedOnlyOnceItsKeyIsOldEnough) {
  remap({A, B, C});
  type({A, B, C});
  // Not known to have reached the server yet: the age cannot start.
  EXPECT_TRUE(std::holds_alternative<SpareKeycodes::Sync>(plan({D})));
  deliver();
  const SpareKeycodes::Step wait = plan({D, E});
  ASSERT_TRUE(std::holds_alternative<SpareKeycodes::WaitUntil>(wait));
  EXPECT_EQ(std::get<SpareKeycodes::WaitUntil>(wait).when, now_ + kAge);
  now_ += kAge - 1ms;
  EXPECT_TRUE(std::holds_alternative<SpareKeycodes::WaitUntil>(plan({D})));
  now_ += 1ms;
  EXPECT_EQ(remap({D, E}).size(), 2u);
  EXPECT_EQ(spares_.all_aged(), now_);
}

TEST_F(SpareKeycodesTest, OccasionalTypingFindsAnOldEnoughKeycodeAndNeverWaits) {
  // A few characters at a time, a little apart: each takes the keycode that typed longest ago.
  remap({A});
  type({A});
  deliver();
  now_ += 5ms;
  EXPECT_THAT(remap({B}), ElementsAre(Move{201, B}));
  type({B});
  deliver();
  now_ += 5ms;
  EXPECT_THAT(remap({C}), ElementsAre(Move{202, C}));
  type({C});
  deliver();
  now_ += kAge - 10ms;  // A is old enough, B and C are not
  EXPECT_THAT(remap({D, E}), ElementsAre(Move{200, D}));
}

TEST_F(SpareKeycodesTest, TheLeastRecentlyUsedKeycodeGoesFirstSoRepeatsStayPlaced) {
  remap({A, B, C});
  type({A, C, B});
  deliver();
  now_ += 10ms;
  type({A});
  deliver();
  now_ += kAge;
  // C and B typed before A's last key: they go before A does.
  EXPECT_THAT(remap({D, E}), ElementsAre(Move{201, D}, Move{202, E}));
  EXPECT_EQ(spares_.code_of(A), Code{200});
}

TEST_F(SpareKeycodesTest, AKeycodeMovedButNotTypedOnMayMoveAgainAtOnce) {
  remap({A, B, C});
  // Nothing was typed: no client has a key to read under the old symbols.
  EXPECT_EQ(remap({D, E}).size(), 2u);
  EXPECT_FALSE(spares_.all_aged());
}

TEST_F(SpareKeycodesTest, AHeldKeycodeIsNeverMoved) {
  SpareKeycodes one{{200}, kAge};
  one.moved({{200, A}}, now_);
  one.keyed(200);
  one.held(200, true);
  one.delivered(now_);
  now_ += 10 * kAge;
  EXPECT_TRUE(std::holds_alternative<SpareKeycodes::Full>(one.plan(std::vector<Symbol>{B}, now_)));
  one.keyed(200);
  one.held(200, false);
  EXPECT_TRUE(std::holds_alternative<SpareKeycodes::Sync>(one.plan(std::vector<Symbol>{B}, now_)));
}

TEST_F(SpareKeycodesTest, NothingToMoveWhenTheFirstSymbolIsPlacedOrNothingIsWanted) {
  EXPECT_TRUE(remap({}).empty());
  remap({A, B, C});
  type({A, B, C});
  deliver();
  // D waits, but A at the front is pressable now: the caller types it first.
  EXPECT_TRUE(remap({A, D}).empty());
  EXPECT_TRUE(std::holds_alternative<SpareKeycodes::Full>(SpareKeycodes({}, kAge).plan(std::vector<Symbol>{A}, now_)));
}

}  // namespace
}  // namespace halvo::input
