#include "input/linux/x11_desktops.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <type_traits>

namespace halvo::input::x11 {
namespace {

// A CARDINAL property of the root window; empty when it is missing or of another shape.
std::optional<long> read_cardinal(Display* display, Window root, Atom property) {
  Atom type = 0;
  int format = 0;
  unsigned long items = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, root, property, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after, &data) !=
      Success) {
    return std::nullopt;
  }
  std::optional<long> value;
  // Format 32 comes back as an array of long, whatever the size of long.
  if (type == XA_CARDINAL && format == 32 && items == 1 && data != nullptr) {
    value = *reinterpret_cast<long*>(data);
  }
  if (data != nullptr) {
    XFree(data);
  }
  return value;
}

}  // namespace

std::optional<long> desktop_after(long current, long count, int step) {
  if (count <= 0) {
    return std::nullopt;
  }
  const long moved = (current + step) % count;
  return moved < 0 ? moved + count : moved;
}

bool switch_desktop(Display* display, Window root, int step) {
  static_assert(std::is_same_v<Window, unsigned long>);
  // Only a window manager that speaks EWMH has made these atoms.
  const Atom count_atom = XInternAtom(display, "_NET_NUMBER_OF_DESKTOPS", True);
  const Atom current_atom = XInternAtom(display, "_NET_CURRENT_DESKTOP", True);
  if (count_atom == None || current_atom == None) {
    return false;
  }
  const std::optional<long> count = read_cardinal(display, root, count_atom);
  const std::optional<long> current = read_cardinal(display, root, current_atom);
  if (!count || !current) {
    return false;
  }
  const std::optional<long> target = desktop_after(*current, *count, step);
  if (!target) {
    return false;
  }
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = root;
  event.xclient.message_type = current_atom;
  event.xclient.format = 32;
  event.xclient.data.l[0] = *target;
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
  XFlush(display);
  return true;
}

}  // namespace halvo::input::x11
