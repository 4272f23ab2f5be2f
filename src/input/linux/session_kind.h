#pragma once
// Which display system the agent's input goes to, from the session's environment.

#include <string_view>

namespace halvo::input {

enum class SessionKind { X11, Wayland };

// X11 when the session says it is one (XDG_SESSION_TYPE=x11) or there is no Wayland display to
// reach; Wayland otherwise, even when DISPLAY is set too: on a Wayland desktop DISPLAY is Xwayland,
// whose XTest reaches only X11 programs.
SessionKind session_kind(std::string_view session_type, std::string_view wayland_display);

}  // namespace halvo::input
