#pragma once
// What the CoreGraphics numbers the event logic posts stand for on a Linux keyboard: evdev key codes
// (KEY_*), which a Wayland compositor reads through the active keymap.

#include <cstdint>
#include <optional>
#include <vector>

namespace halvo::input::evdev {

// The key code of a virtual key of the key table; empty for any other key.
std::optional<std::uint32_t> key_for_virtual_key(std::uint16_t virtual_key);

// The modifier keys to hold around a key event carrying these flags, in pressing order. Flags with
// no key of their own (numeric pad, secondary function) add nothing.
std::vector<std::uint32_t> modifier_keys(std::uint64_t flags);

// The media key of a system-defined key type; empty for an unknown type.
std::optional<std::uint32_t> media_key(int key_type);

// The evdev button of a mouse event's button (0 left, 1 right, 2 other).
std::uint32_t button_code(int button);

}  // namespace halvo::input::evdev
