#pragma once
// Keymaps for typing text through a virtual keyboard: one key per character, each with the
// character's keysym on its only level, so that no modifier is needed and no layout limits what can
// be typed.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace halvo::input::wayland {

// The first keycode a text keymap uses, and how many characters one keymap holds (xkb keycodes end at
// 255, and the X clients of an Xwayland server see no keycode above that).
inline constexpr std::uint32_t kFirstTextKeycode = 9;
inline constexpr std::size_t kTextKeymapSize = 247;

// Text split into runs that each fit one keymap: the distinct characters of the run (in order of
// first appearance) and, for each character of the run, its index among them.
struct TextRun {
  std::u32string characters;
  std::vector<std::uint32_t> keys;
};
std::vector<TextRun> text_runs(std::u32string_view text);

// The keysym a character is typed with (a few control characters are their keys: Return, Tab,
// BackSpace); 0 for a character that has none.
std::uint32_t text_keysym(char32_t c);

// The xkb keymap text giving characters[i] to keycode kFirstTextKeycode + i.
std::string text_keymap(std::u32string_view characters);

}  // namespace halvo::input::wayland
