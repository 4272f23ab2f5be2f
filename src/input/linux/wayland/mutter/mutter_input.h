#pragma once
// GNOME's virtual input: mutter's RemoteDesktop D-Bus API, one session per phone in control.
//
// Events are D-Bus calls without replies, sent from the caller's thread on the session's private
// connection, so a pointer move costs one message and no round trip. Events that cannot go yet
// are held, in order, and sent by the GLib thread as soon as they can:
// - while the session starts (control_started returns at once; creating the session takes a few
//   round trips) and until the seat announces the virtual pointer and keyboard to clients, which
//   bind their own pointer only then: a move sent earlier moves the pointer but no client sees it;
// - while text goes through the clipboard, so that keys typed after it land after it.

#include <memory>
#include <string>

#include "input/linux/wayland/virtual_input.h"

namespace halvo::input::wayland::mutter {

// The backend, or null with `missing` set when mutter's RemoteDesktop service is not on the
// session bus.
std::unique_ptr<VirtualInput> open(std::string& missing);

}  // namespace halvo::input::wayland::mutter
