/*
 * Stateless switch lookups from the model's enums to the numbers the events carry. The switches
 * have no default branch, so a compiler that warns about unhandled enumerators can point out a
 * forgotten one.
 */
#include "input/key_table.h"

namespace halvo::input {

// Arrows and keypad keys carry an extra flag besides their virtual key; for the others it is 0.
KeySpec key_spec(KeyCode key) {
  switch (key) {
    case KeyCode::Backspace: return {virtual_key::kBackspace, 0};
    case KeyCode::Return: return {virtual_key::kReturn, 0};
    case KeyCode::Tab: return {virtual_key::kTab, 0};
    case KeyCode::Escape: return {virtual_key::kEscape, 0};
    case KeyCode::ArrowLeft: return {virtual_key::kArrowLeft, event_flag::kSecondaryFunction};
    case KeyCode::ArrowRight: return {virtual_key::kArrowRight, event_flag::kSecondaryFunction};
    case KeyCode::ArrowUp: return {virtual_key::kArrowUp, event_flag::kSecondaryFunction};
    case KeyCode::ArrowDown: return {virtual_key::kArrowDown, event_flag::kSecondaryFunction};
    case KeyCode::Command: return {virtual_key::kCommand, 0};
    case KeyCode::Option: return {virtual_key::kOption, 0};
    case KeyCode::Shift: return {virtual_key::kShift, 0};
    case KeyCode::Control: return {virtual_key::kControl, 0};
    case KeyCode::Space: return {virtual_key::kSpace, 0};
    case KeyCode::ForwardDelete: return {virtual_key::kForwardDelete, 0};
    case KeyCode::KeypadPlus: return {virtual_key::kKeypadPlus, event_flag::kNumericPad};
    case KeyCode::KeypadMinus: return {virtual_key::kKeypadMinus, event_flag::kNumericPad};
  }
  return {};
}

// Each mask is a distinct single bit, so several modifiers combine with OR: Command and Shift give
// 0x120000.
std::uint64_t modifier_flag(Modifier modifier) {
  switch (modifier) {
    case Modifier::Command: return event_flag::kCommand;
    case Modifier::Option: return event_flag::kOption;
    case Modifier::Shift: return event_flag::kShift;
    case Modifier::Control: return event_flag::kControl;
  }
  return 0;
}

int media_key_type_of(MediaKey key) {
  switch (key) {
    case MediaKey::PlayPause: return media_key_type::kPlay;
    case MediaKey::NextTrack: return media_key_type::kNext;
    case MediaKey::PreviousTrack: return media_key_type::kPrevious;
    // kVolumeUp is itself 0, so a zero result is a valid type and must not be read as "no key".
    // NextTrack gives 17, making data1 17 × 65536 + 0x0A00 = 1116672 on press.
    case MediaKey::VolumeUp: return media_key_type::kVolumeUp;
    case MediaKey::VolumeDown: return media_key_type::kVolumeDown;
    case MediaKey::Mute: return media_key_type::kMute;
  }
  return 0;
}

}  // namespace halvo::input
