/*
 * Decides from two strings alone; an empty or unknown session type leaves the choice to
 * wayland_display.
 */
#include "input/linux/session_kind.h"

namespace halvo::input {

SessionKind session_kind(std::string_view session_type, std::string_view wayland_display) {
  if (session_type == "x11" || wayland_display.empty()) return SessionKind::X11;
  return SessionKind::Wayland;
}

}  // namespace halvo::input
