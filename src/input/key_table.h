#pragma once
// The numbers the backend's events carry: CoreGraphics virtual keys, event flag masks, mouse event
// types and the media keys' system-defined key types. They are the interface between the event
// logic and the sinks, so both sides read them from here.

#include <cstdint>

#include "input/commands.h"

namespace halvo::input {

namespace event_flag {
inline constexpr std::uint64_t kShift = 0x020000;
inline constexpr std::uint64_t kControl = 0x040000;
inline constexpr std::uint64_t kOption = 0x080000;
inline constexpr std::uint64_t kCommand = 0x100000;
inline constexpr std::uint64_t kNumericPad = 0x200000;
inline constexpr std::uint64_t kSecondaryFunction = 0x800000;
}  // namespace event_flag

namespace virtual_key {
inline constexpr std::uint16_t kTypedCharacter = 0x00;  // carries its character as a string
inline constexpr std::uint16_t kReturn = 0x24;
inline constexpr std::uint16_t kTab = 0x30;
inline constexpr std::uint16_t kSpace = 0x31;
inline constexpr std::uint16_t kBackspace = 0x33;
inline constexpr std::uint16_t kEscape = 0x35;
inline constexpr std::uint16_t kCommand = 0x37;
inline constexpr std::uint16_t kShift = 0x38;
inline constexpr std::uint16_t kOption = 0x3A;
inline constexpr std::uint16_t kControl = 0x3B;
inline constexpr std::uint16_t kKeypadPlus = 0x45;
inline constexpr std::uint16_t kKeypadMinus = 0x4E;
inline constexpr std::uint16_t kForwardDelete = 0x75;
inline constexpr std::uint16_t kArrowLeft = 0x7B;
inline constexpr std::uint16_t kArrowRight = 0x7C;
inline constexpr std::uint16_t kArrowDown = 0x7D;
inline constexpr std::uint16_t kArrowUp = 0x7E;
}  // namespace virtual_key

namespace mouse_event_type {
inline constexpr int kLeftDown = 1;
inline constexpr int kLeftUp = 2;
inline constexpr int kRightDown = 3;
inline constexpr int kRightUp = 4;
inline constexpr int kMoved = 5;
inline constexpr int kLeftDragged = 6;
inline constexpr int kRightDragged = 7;
inline constexpr int kOtherDown = 25;
inline constexpr int kOtherUp = 26;
inline constexpr int kOtherDragged = 27;
}  // namespace mouse_event_type

namespace media_key_type {
inline constexpr int kVolumeUp = 0;
inline constexpr int kVolumeDown = 1;
inline constexpr int kMute = 7;
inline constexpr int kPlay = 16;
inline constexpr int kNext = 17;
inline constexpr int kPrevious = 18;
}  // namespace media_key_type

// System-defined events of this subtype carry a media key: data1 = key type × 65536 + state, the
// state being kMediaKeyDown or kMediaKeyUp.
inline constexpr int kMediaKeySubtype = 8;
inline constexpr std::int64_t kMediaKeyDown = 0x0A00;
inline constexpr std::int64_t kMediaKeyUp = 0x0B00;

struct KeySpec {
  std::uint16_t virtual_key = 0;
  std::uint64_t extra_flag = 0;
};

KeySpec key_spec(KeyCode key);
std::uint64_t modifier_flag(Modifier modifier);
int media_key_type_of(MediaKey key);

}  // namespace halvo::input
