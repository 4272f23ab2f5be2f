/*
 * Translates the event logic's key, modifier, media and button numbers into Linux input codes,
 * through fixed mappings that keep no state. The key and media lookups return nothing for a number
 * they lack, so their callers must check the result, whereas the button lookup has an answer for
 * every number.
 */
#include "input/linux/evdev_keys.h"

#include <linux/input-event-codes.h>

#include "input/key_table.h"

namespace halvo::input::evdev {

std::optional<std::uint32_t> key_for_virtual_key(std::uint16_t virtual_key) {
  switch (virtual_key) {
    case virtual_key::kReturn: return KEY_ENTER;
    case virtual_key::kTab: return KEY_TAB;
    case virtual_key::kSpace: return KEY_SPACE;
    case virtual_key::kBackspace: return KEY_BACKSPACE;
    case virtual_key::kEscape: return KEY_ESC;
    // Command maps to Meta and Option to Alt, the same pairs modifier_keys uses; change both
    // together, or a modifier pressed as a key and one held through flags become different keys.
    case virtual_key::kCommand: return KEY_LEFTMETA;
    case virtual_key::kShift: return KEY_LEFTSHIFT;
    case virtual_key::kOption: return KEY_LEFTALT;
    case virtual_key::kControl: return KEY_LEFTCTRL;
    case virtual_key::kKeypadPlus: return KEY_KPPLUS;
    case virtual_key::kKeypadMinus: return KEY_KPMINUS;
    case virtual_key::kForwardDelete: return KEY_DELETE;
    case virtual_key::kArrowLeft: return KEY_LEFT;
    case virtual_key::kArrowRight: return KEY_RIGHT;
    case virtual_key::kArrowDown: return KEY_DOWN;
    case virtual_key::kArrowUp: return KEY_UP;
    default: return std::nullopt;
  }
}

// Each bit is tested on its own: Shift with Command gives KEY_LEFTSHIFT, then KEY_LEFTMETA, and no
// known bit gives an empty list.
std::vector<std::uint32_t> modifier_keys(std::uint64_t flags) {
  std::vector<std::uint32_t> keys;
  if (flags & event_flag::kControl) keys.push_back(KEY_LEFTCTRL);
  if (flags & event_flag::kOption) keys.push_back(KEY_LEFTALT);
  if (flags & event_flag::kShift) keys.push_back(KEY_LEFTSHIFT);
  if (flags & event_flag::kCommand) keys.push_back(KEY_LEFTMETA);
  return keys;
}

std::optional<std::uint32_t> media_key(int key_type) {
  switch (key_type) {
    case media_key_type::kVolumeUp: return KEY_VOLUMEUP;
    case media_key_type::kVolumeDown: return KEY_VOLUMEDOWN;
    case media_key_type::kMute: return KEY_MUTE;
    case media_key_type::kPlay: return KEY_PLAYPAUSE;
    case media_key_type::kNext: return KEY_NEXTSONG;
    case media_key_type::kPrevious: return KEY_PREVIOUSSONG;
    default: return std::nullopt;
  }
}

// Any number except 1 and 2, negative ones included, ends up as the left button.
std::uint32_t button_code(int button) { return button == 1 ? BTN_RIGHT : button == 2 ? BTN_MIDDLE : BTN_LEFT; }

}  // namespace halvo::input::evdev
