#pragma once
// What the CoreGraphics numbers the event logic posts stand for on an X keyboard.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "input/event_sink.h"

namespace halvo::input::x11 {

// Xlib's KeySym, without Xlib's macros for the code that only needs the numbers.
using Keysym = unsigned long;

// The keysym of a virtual key of the key table (and of the keys typed text uses); empty for any
// other key.
std::optional<Keysym> keysym_for_virtual_key(std::uint16_t virtual_key);

// The modifier keys to hold around a key event carrying these flags, in pressing order. Flags with
// no X counterpart (numeric pad, secondary function) add nothing.
std::vector<Keysym> modifier_keysyms(std::uint64_t flags);

// The XF86Audio keysym of a media key type; empty for an unknown type.
std::optional<Keysym> media_keysym(int key_type);

// The keysym that types `code_point`: Latin-1 characters have their own, every other character
// the Unicode keysym 0x01000000 + code point.
Keysym keysym_for_code_point(char32_t code_point);

// The code points of a UTF-16 string; an unpaired surrogate stands for U+FFFD.
std::vector<char32_t> code_points(const std::u16string& text);

// The keysyms a key event presses, in order: those of its text, else that of its virtual key; empty
// for a virtual key with no keysym.
std::vector<Keysym> event_keysyms(const KeyEvent& event);

}  // namespace halvo::input::x11
