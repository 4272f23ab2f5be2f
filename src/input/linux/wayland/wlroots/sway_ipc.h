#pragma once
// Commands to sway over its IPC socket ($SWAYSOCK), in i3's framing: "i3-ipc", the payload's length
// and the message type as native 32-bit integers, then the payload.

#include <string_view>

namespace halvo::input::wayland {

// Runs one sway command (RUN_COMMAND) and waits for its reply; false when sway cannot be reached or
// reports a failure.
bool sway_command(std::string_view command);

}  // namespace halvo::input::wayland
