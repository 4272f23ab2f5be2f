#include "input/linux/x11_send.h"

// Xlib's own interface for extension libraries (XTest is one): the buffer and the display lock.
#include <X11/Xlibint.h>

namespace halvo::input::x11 {

void send_requests(_XDisplay* display) {
  LockDisplay(display);
  _XSend(display, nullptr, 0);
  UnlockDisplay(display);
}

}  // namespace halvo::input::x11
