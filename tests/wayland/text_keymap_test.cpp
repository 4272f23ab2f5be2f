// Text keymaps of the wlroots backend: every character typed, each run within one keymap, and
// keymaps xkbcommon compiles.

#include "input/linux/wayland/wlroots/text_keymap.h"

#include <gtest/gtest.h>
#include <xkbcommon/xkbcommon.h>

namespace halvo::input::wayland {
namespace {

// The second ş goes back to key 0, so five typed characters need four keys. Keys are numbered by
// first appearance: ş 0, ğ 1, a 2 and the line end 3, which takes a key like a letter.
TEST(TextRuns, EveryCharacterOnceAKeymapRepeatsKeepTheirKey) {
  const auto runs = text_runs(U"şğşa\n");
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].characters, U"şğa\n");
  EXPECT_EQ(runs[0].keys, (std::vector<std::uint32_t>{0, 1, 0, 2, 3}));
}

// Three distinct characters too many: the first run is filled to the limit and the second holds
// just the last three.
TEST(TextRuns, MoreCharactersThanKeysSplitIntoRuns) {
  std::u32string text;
  for (char32_t c = 0x4E00; c < 0x4E00 + kTextKeymapSize + 3; ++c) text.push_back(c);
  const auto runs = text_runs(text);
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].characters.size(), kTextKeymapSize);
  EXPECT_EQ(runs[1].characters, text.substr(kTextKeymapSize));
}

// U+0001 is dropped without ending the run, so its neighbours still share one keymap.
TEST(TextRuns, CharactersWithoutAKeysymAreSkipped) {
  const auto runs = text_runs(U"a\u0001b");
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].characters, U"ab");
}

TEST(TextKeymap, CompilesAndGivesEachKeyItsCharacter) {
  const std::u32string chars = U"şğü€中\n";
  const std::string text = text_keymap(chars);
  xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  xkb_keymap* keymap =
      xkb_keymap_new_from_string(context, text.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS);
  ASSERT_NE(keymap, nullptr) << text;
  xkb_state* state = xkb_state_new(keymap);
  // The state is fresh, with no modifier held, so each keycode must give its character unshifted,
  // at the offset it has in the string.
  for (std::size_t i = 0; i < chars.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(xkb_state_key_get_one_sym(state, kFirstTextKeycode + i), text_keysym(chars[i]));
  }
  xkb_state_unref(state);
  xkb_keymap_unref(keymap);
  xkb_context_unref(context);
}

}  // namespace
}  // namespace halvo::input::wayland
