#pragma once
// Text typed through the active layout: which key, with Shift and/or the third-level shift, makes each
// character. Characters the layout does not hold are gathered into runs to paste instead.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvo::input::wayland::kwin {

// evdev codes of a character's key and the modifier keys to hold around it.
struct Stroke {
  std::uint32_t code = 0;
  std::vector<std::uint32_t> modifiers;
  bool operator==(const Stroke&) const = default;
};

inline std::string to_string(const Stroke& stroke) {
  std::string text = std::to_string(stroke.code);
  for (const std::uint32_t modifier : stroke.modifiers) text += "+" + std::to_string(modifier);
  return text;
}

// Either keys to press or UTF-8 text to paste.
struct TextRun {
  std::vector<Stroke> strokes;
  std::string paste;
  bool operator==(const TextRun&) const = default;
};

class KeymapText {
 public:
  // Indexes `layout` (0-based) of an xkb keymap in text form; an empty index when it does not compile.
  KeymapText(const std::string& keymap, std::uint32_t layout);

  std::optional<Stroke> find(char32_t c) const;
  std::vector<TextRun> plan(std::u32string_view text) const;
  bool empty() const { return strokes_.empty(); }

 private:
  std::map<char32_t, Stroke> strokes_;
};

}  // namespace halvo::input::wayland::kwin
