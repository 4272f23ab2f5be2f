/*
 * Selects substructure events on the root window over its own X connection, then takes MapNotify
 * events off the queue until one belongs to a window with the wanted title. The id it returns
 * feeds the area and property reads, which ask the server anew. A display that failed to open
 * makes each read come back empty.
 */
#include "desktop/map_watch.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

namespace halvo::testing {

namespace {

// A window may be gone by the time its properties are read; that is an answer, not a fault.
int ignore_error(Display*, XErrorEvent*) { return 0; }

}  // namespace

MapWatch::MapWatch(const std::string& display_name) : display_(XOpenDisplay(display_name.c_str())) {
  if (display_ == nullptr) return;
  // Xlib's default handler ends the process on an error such as BadWindow. This setting is
  // process-wide, not per display.
  XSetErrorHandler(ignore_error);
  XSelectInput(display_, DefaultRootWindow(display_), SubstructureNotifyMask);
  // The round trip makes sure the server has the selection before the constructor returns, so a
  // window mapped after that is not missed.
  XSync(display_, False);
}

MapWatch::~MapWatch() {
  if (display_ != nullptr) XCloseDisplay(display_);
}

std::optional<unsigned long> MapWatch::next_map(const std::string& title, std::chrono::milliseconds limit) {
  if (display_ == nullptr) return std::nullopt;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    // Drained before polling, because events Xlib has already read into its queue no longer show
    // on the socket.
    while (XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      if (event.type != MapNotify) continue;
      if (text_property(event.xmap.window, "_NET_WM_NAME") == title) return event.xmap.window;
    }
    // Worked out anew each round, so unrelated events cannot stretch the wait. Fractions are cut:
    // 0.9 ms left counts as 0.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd ready{ConnectionNumber(display_), POLLIN, 0};
    poll(&ready, 1, static_cast<int>(left.count()));
  }
}

std::optional<Rect> MapWatch::area(unsigned long window) {
  XWindowAttributes attributes;
  if (display_ == nullptr || XGetWindowAttributes(display_, window, &attributes) == 0) return std::nullopt;
  int x = 0;
  int y = 0;
  Window child = 0;
  // The attributes' x and y are relative to the parent, which may be a window manager's frame, so
  // the window's own origin is translated to the root instead.
  XTranslateCoordinates(display_, window, DefaultRootWindow(display_), 0, 0, &x, &y, &child);
  return Rect{x, y, attributes.width, attributes.height};
}

std::optional<std::string> MapWatch::text_property(unsigned long window, const std::string& name) {
  if (display_ == nullptr) return std::nullopt;
  Atom type = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  // The length is in 32-bit units, so at most 4096 * 4 = 16384 bytes come back.
  const int status = XGetWindowProperty(display_, window, XInternAtom(display_, name.c_str(), False), 0, 4096, False,
                                        AnyPropertyType, &type, &format, &count, &after, &data);
  if (status != Success || data == nullptr) return std::nullopt;
  std::optional<std::string> text;
  if (format == 8) text.emplace(reinterpret_cast<const char*>(data), count);
  XFree(data);
  return text;
}

}  // namespace halvo::testing
