/*
 * Prepares text so that each character takes one key without modifiers. text_runs() stores indexes
 * into a run's characters and text_keymap() gives index i the keycode kFirstTextKeycode + i, so
 * the characters must keep their order in between. text_keysym() serves both: what it maps to 0 is
 * dropped from the runs.
 */
#include "input/linux/wayland/wlroots/text_keymap.h"

#include <xkbcommon/xkbcommon-keysyms.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <cstdio>

namespace halvo::input::wayland {

// "hello" gives characters "helo" and keys 0, 1, 2, 2, 3. Text with nothing to type gives no runs
// at all.
std::vector<TextRun> text_runs(std::u32string_view text) {
  std::vector<TextRun> runs;
  for (const char32_t c : text) {
    if (text_keysym(c) == 0) continue;
    if (runs.empty()) runs.emplace_back();
    TextRun* run = &runs.back();
    std::size_t index = run->characters.find(c);
    // Only a new character closes a full run; one it already holds still joins it.
    if (index == std::u32string::npos && run->characters.size() == kTextKeymapSize) {
      run = &runs.emplace_back();
    }
    index = run->characters.find(c);
    if (index == std::u32string::npos) {
      index = run->characters.size();
      run->characters.push_back(c);
    }
    run->keys.push_back(static_cast<std::uint32_t>(index));
  }
  return runs;
}

std::uint32_t text_keysym(char32_t c) {
  switch (c) {
    case U'\n':
    case U'\r': return XKB_KEY_Return;
    case U'\t': return XKB_KEY_Tab;
    case U'\b': return XKB_KEY_BackSpace;
    default: break;
  }
  // Other control characters, surrogates and values beyond Unicode have no key.
  if (c < 0x20 || c == 0x7f || (c >= 0xd800 && c <= 0xdfff) || c > 0x10ffff) return 0;
  return xkb_utf32_to_keysym(static_cast<std::uint32_t>(c));
}

std::string text_keymap(std::u32string_view characters) {
  std::string keycodes, symbols;
  char line[96];
  for (std::size_t i = 0; i < characters.size(); ++i) {
    const std::size_t code = kFirstTextKeycode + i;
    std::snprintf(line, sizeof line, "  <T%zu> = %zu;\n", code, code);
    keycodes += line;
    std::snprintf(line, sizeof line, "  key <T%zu> { [ 0x%08x ] };\n", code, text_keysym(characters[i]));
    symbols += line;
  }
  // The empty case avoids wrapping size() - 1. Four characters end at 9 + 3 = 12, a full keymap at
  // 9 + 246 = 255.
  const std::size_t last = kFirstTextKeycode + (characters.empty() ? 0 : characters.size() - 1);
  return "xkb_keymap {\nxkb_keycodes \"halvo-text\" {\n  minimum = 8;\n  maximum = " +
         std::to_string(std::max<std::size_t>(last, kFirstTextKeycode)) + ";\n" + keycodes +
         "};\nxkb_types \"halvo-text\" { include \"complete\" };\n"
         "xkb_compatibility \"halvo-text\" { include \"complete\" };\n"
         "xkb_symbols \"halvo-text\" {\n" +
         symbols + "};\n};\n";
}

}  // namespace halvo::input::wayland
