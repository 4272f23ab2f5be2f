#pragma once
// Handing Xlib's buffered requests to the server without reading from it. XFlush reads the socket
// after writing, for events the server may have sent: two more calls into the kernel per pointer
// move, for events that the next round trip brings in anyway.

struct _XDisplay;  // Xlib's Display, without its macros for the code that includes this

namespace halvo::input::x11 {

// Writes what Xlib holds for `display`; reads nothing. Thread-safe as any Xlib call.
void send_requests(_XDisplay* display);

}  // namespace halvo::input::x11
