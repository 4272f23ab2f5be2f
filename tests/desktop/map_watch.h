#pragma once
// Watches top-level windows come onto an X screen (MapNotify on the root, as a window manager sees
// them) and reads what a window carries, so a test can tell when a window was mapped and what its
// first pixels were.

#include <chrono>
#include <optional>
#include <string>

#include "desktop/x_screen.h"

struct _XDisplay;  // Xlib's Display, without its macros

namespace halvo::testing {

class MapWatch {
 public:
  explicit MapWatch(const std::string& display_name);
  ~MapWatch();
  MapWatch(const MapWatch&) = delete;
  MapWatch& operator=(const MapWatch&) = delete;

  bool connected() const { return display_ != nullptr; }
  // The next window titled `title` (_NET_WM_NAME) to be mapped from now, waiting at most `limit`;
  // its id.
  std::optional<unsigned long> next_map(const std::string& title, std::chrono::milliseconds limit);
  // The window's area on the screen.
  std::optional<Rect> area(unsigned long window);
  // A text property of the window (UTF8_STRING or STRING), if it is set.
  std::optional<std::string> text_property(unsigned long window, const std::string& name);

 private:
  ::_XDisplay* display_ = nullptr;
};

}  // namespace halvo::testing
