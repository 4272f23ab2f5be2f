/*
 * Checks how KeymapText turns characters into key strokes, using real keymaps that xkbcommon
 * compiles from layout names and writes out as text. One test looks up single characters; the
 * others check how a whole string is split into runs of strokes and pastes, also when the keymap
 * is unusable.
 */
#include "input/linux/wayland/kwin/keymap_text.h"

#include <linux/input-event-codes.h>
#include <xkbcommon/xkbcommon.h>

#include <gtest/gtest.h>

namespace halvo::input::wayland::kwin {

void PrintTo(const Stroke& stroke, std::ostream* out) { *out << to_string(stroke); }

namespace {

// The keymap a compositor would hand out for these layouts, as text.
std::string keymap_text(const char* layouts) {
  // The flag keeps XKB_DEFAULT_* variables of the machine running the tests from changing the
  // keymap.
  xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES);
  const xkb_rule_names names{"evdev", "pc105", layouts, "", ""};
  xkb_keymap* keymap = xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
  std::string text;
  if (keymap != nullptr) {
    char* string = xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1);
    text = string;
    free(string);
    xkb_keymap_unref(keymap);
  }
  xkb_context_unref(context);
  return text;
}

// layout is the zero-based index into the comma-separated layouts; expected is nullopt when that
// layout cannot type c.
struct Case {
  const char* layouts;
  std::uint32_t layout;
  char32_t c;
  std::optional<Stroke> expected;
};

// Key codes name positions, not letters: in the Turkish layout i sits on the key that is the
// apostrophe in the US one.
const Case kCases[] = {
    {"us", 0, U'a', Stroke{KEY_A, {}}},
    {"us", 0, U'A', Stroke{KEY_A, {KEY_LEFTSHIFT}}},
    {"us", 0, U'ş', std::nullopt},
    {"us", 0, U'\n', Stroke{KEY_ENTER, {}}},
    {"tr", 0, U'ş', Stroke{KEY_SEMICOLON, {}}},
    {"tr", 0, U'Ğ', Stroke{KEY_LEFTBRACE, {KEY_LEFTSHIFT}}},
    {"tr", 0, U'ı', Stroke{KEY_I, {}}},
    {"tr", 0, U'i', Stroke{KEY_APOSTROPHE, {}}},
    {"tr", 0, U'€', Stroke{KEY_E, {KEY_RIGHTALT}}},
    {"tr", 0, U'中', std::nullopt},
    // The second layout of a pair is the one in use.
    {"us,tr", 1, U'ş', Stroke{KEY_SEMICOLON, {}}},
    {"us,tr", 0, U'ş', std::nullopt},
};

TEST(KeymapText, FindsTheKeyAndLevelOfACharacter) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.layouts) + " U+" + std::to_string(std::uint32_t(c.c)));
    const KeymapText text(keymap_text(c.layouts), c.layout);
    // Without this, a keymap that failed to load could pass the nullopt cases.
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.find(c.c), c.expected);
  }
}

TEST(KeymapText, GathersCharactersOutsideTheLayoutIntoPastes) {
  const KeymapText text(keymap_text("tr"), 0);
  const auto runs = text.plan(U"aş中文b€");
  // Typing order is kept: keys for aş, one paste for 中文, keys for b€.
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[0].strokes, (std::vector<Stroke>{{KEY_A, {}}, {KEY_SEMICOLON, {}}}));
  EXPECT_EQ(runs[1].paste, "中文");
  EXPECT_EQ(runs[2].strokes, (std::vector<Stroke>{{KEY_B, {}}, {KEY_E, {KEY_RIGHTALT}}}));
}

TEST(KeymapText, AKeymapThatDoesNotCompileTypesNothingByKeys) {
  const KeymapText text("not a keymap", 0);
  EXPECT_TRUE(text.empty());
  const auto runs = text.plan(U"ab");
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].paste, "ab");
}

}  // namespace
}  // namespace halvo::input::wayland::kwin
