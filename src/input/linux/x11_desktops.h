#pragma once
// Switching desktops as pagers and docks do: by asking the window manager through the root window
// (EWMH), so that no shortcut reaches the focused window.

#include <optional>

struct _XDisplay;  // Xlib's Display, without its macros for the code that includes this

namespace halvo::input::x11 {

// The desktop `step` places from `current` among `count`, wrapping around at either end; empty
// without desktops to choose from.
std::optional<long> desktop_after(long current, long count, int step);

// Reads the number of desktops and the current one from the root window and asks the window
// manager for the desktop `step` places away. Whether a request was sent: without an EWMH window
// manager the root window says nothing of desktops and nothing is sent.
bool switch_desktop(_XDisplay* display, unsigned long root, int step);

}  // namespace halvo::input::x11
