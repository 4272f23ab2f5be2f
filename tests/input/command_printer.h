/*
 * Each overload streams a command as its type name with the fields in braces, enum values as plain
 * numbers. The overloads have to stay in the namespace of the command types, because that is where
 * the lookup searches, and inline lets several test sources include them.
 */
#pragma once
// Readable failure messages for input commands (found by GoogleTest through argument-dependent
// lookup, also inside std::variant and std::vector).

#include <ostream>

#include "input/commands.h"

namespace halvo::input::command {

inline void PrintTo(const MoveRelative& c, std::ostream* os) { *os << "MoveRelative{" << c.dx << ", " << c.dy << "}"; }
inline void PrintTo(const MoveAbsolute& c, std::ostream* os) { *os << "MoveAbsolute{" << c.x << ", " << c.y << "}"; }
inline void PrintTo(const Button& c, std::ostream* os) {
  *os << "Button{" << (c.pressed ? "down" : "up") << ", " << static_cast<int>(c.button) << "}";
}
inline void PrintTo(const Scroll& c, std::ostream* os) { *os << "Scroll{" << c.dx << ", " << c.dy << "}"; }
inline void PrintTo(const Key& c, std::ostream* os) {
  *os << "Key{[";
  // A space follows every modifier, the last one included: modifiers 1 and 2 with key 5 pressed
  // print as Key{[1 2 ], down, 5}.
  for (const Modifier m : c.modifiers) {
    *os << static_cast<int>(m) << ' ';
  }
  *os << "], " << (c.pressed ? "down" : "up") << ", " << static_cast<int>(c.key) << "}";
}
inline void PrintTo(const Text& c, std::ostream* os) { *os << "Text{\"" << c.text << "\"}"; }
inline void PrintTo(const Media& c, std::ostream* os) { *os << "Media{" << static_cast<int>(c.key) << "}"; }
inline void PrintTo(const Magnify& c, std::ostream* os) { *os << "Magnify{" << c.value << "}"; }
inline void PrintTo(const SwitchDesktop& c, std::ostream* os) { *os << "SwitchDesktop{" << c.step << "}"; }

}  // namespace halvo::input::command
