/*
 * Turns key events into X keysyms by pure lookup and arithmetic, with no display connection and no
 * shared state. Text is split from UTF-16 into code points and each becomes a keysym; an event
 * without text goes through the virtual key table instead. Modifier flags and media key types have
 * separate tables, which the event path here does not consult.
 */
#include "input/linux/x11_keys.h"

#include <X11/XF86keysym.h>
#include <X11/keysym.h>

#include "input/key_table.h"

namespace halvo::input::x11 {

std::optional<Keysym> keysym_for_virtual_key(std::uint16_t virtual_key) {
  switch (virtual_key) {
    case virtual_key::kReturn: return XK_Return;
    case virtual_key::kTab: return XK_Tab;
    case virtual_key::kSpace: return XK_space;
    case virtual_key::kBackspace: return XK_BackSpace;
    case virtual_key::kEscape: return XK_Escape;
    case virtual_key::kCommand: return XK_Super_L;
    case virtual_key::kShift: return XK_Shift_L;
    case virtual_key::kOption: return XK_Alt_L;
    case virtual_key::kControl: return XK_Control_L;
    case virtual_key::kKeypadPlus: return XK_KP_Add;
    case virtual_key::kKeypadMinus: return XK_KP_Subtract;
    case virtual_key::kForwardDelete: return XK_Delete;
    case virtual_key::kArrowLeft: return XK_Left;
    case virtual_key::kArrowRight: return XK_Right;
    case virtual_key::kArrowDown: return XK_Down;
    case virtual_key::kArrowUp: return XK_Up;
    default: return std::nullopt;
  }
}

// Yields the same left-hand keysyms as the virtual key table, so a modifier held for a flag and
// one pressed as a key share one entry in XKeyboard's down_ map.
std::vector<Keysym> modifier_keysyms(std::uint64_t flags) {
  std::vector<Keysym> keys;
  if (flags & event_flag::kControl) keys.push_back(XK_Control_L);
  if (flags & event_flag::kOption) keys.push_back(XK_Alt_L);
  if (flags & event_flag::kShift) keys.push_back(XK_Shift_L);
  if (flags & event_flag::kCommand) keys.push_back(XK_Super_L);
  return keys;
}

std::optional<Keysym> media_keysym(int key_type) {
  switch (key_type) {
    case media_key_type::kVolumeUp: return XF86XK_AudioRaiseVolume;
    case media_key_type::kVolumeDown: return XF86XK_AudioLowerVolume;
    case media_key_type::kMute: return XF86XK_AudioMute;
    case media_key_type::kPlay: return XF86XK_AudioPlay;
    case media_key_type::kNext: return XF86XK_AudioNext;
    case media_key_type::kPrevious: return XF86XK_AudioPrev;
    default: return std::nullopt;
  }
}

Keysym keysym_for_code_point(char32_t code_point) {
  if ((code_point >= 0x20 && code_point <= 0x7E) || (code_point >= 0xA0 && code_point <= 0xFF)) {
    return code_point;
  }
  // For example, U+011F becomes 0x0100011F, while U+00E9 returned above as plain 0xE9.
  return 0x01000000 | code_point;
}

std::vector<char32_t> code_points(const std::u16string& text) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t unit = text[i];
    const bool high = unit >= 0xD800 && unit <= 0xDBFF;
    const bool low = unit >= 0xDC00 && unit <= 0xDFFF;
    if (high && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      out.push_back(0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (text[i + 1] - 0xDC00));
      // Without this skip the low half would be read again as unpaired and add a U+FFFD.
      ++i;
    } else if (high || low) {
      out.push_back(0xFFFD);
    } else {
      out.push_back(unit);
    }
  }
  return out;
}

// Text wins even when a virtual key is set. An empty result makes place_ahead return at once,
// moving no keycode.
std::vector<Keysym> event_keysyms(const KeyEvent& event) {
  std::vector<Keysym> keys;
  if (!event.text.empty()) {
    for (const char32_t cp : code_points(event.text)) {
      keys.push_back(keysym_for_code_point(cp));
    }
  } else if (const std::optional<Keysym> key = keysym_for_virtual_key(event.virtual_key)) {
    keys.push_back(*key);
  }
  return keys;
}

}  // namespace halvo::input::x11
