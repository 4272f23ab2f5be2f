#pragma once
// A connection to the Wayland display shared by the backends that speak the Wayland protocol
// (wlroots, KWin): the registry's globals, the monitors' logical layout (wl_output + xdg-output) and
// the seat's keymap. Nothing here runs a thread: what the compositor sent is read, without waiting,
// whenever a backend asks (`refresh`), so an idle agent is never woken by it.

#include <wayland-client.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "input/event_sink.h"

struct zxdg_output_manager_v1;

namespace halvo::input::wayland {

class WaylandDisplay {
 public:
  // Connects to $WAYLAND_DISPLAY and reads the globals and the outputs; null (with `missing` set)
  // when there is no display.
  static std::unique_ptr<WaylandDisplay> connect(std::string& missing);
  ~WaylandDisplay();
  WaylandDisplay(const WaylandDisplay&) = delete;
  WaylandDisplay& operator=(const WaylandDisplay&) = delete;

  wl_display* display() const { return display_; }
  wl_seat* seat() const { return seat_; }
  // Whether the registry offers `interface`, and its version (0 when not offered).
  std::uint32_t version_of(const char* interface) const;
  // Binds the global `interface` (at most `version`); null when it is not offered.
  void* bind(const wl_interface* interface, std::uint32_t version);

  // Reads and handles what the compositor sent, without waiting. False once the connection is lost.
  bool refresh();
  // Sends what is buffered. False once the connection is lost.
  bool flush();
  // Waits until the compositor has handled every request sent so far.
  bool roundtrip();

  // The monitors in the compositor's logical layout: the one at the layout's origin first.
  bool layout(std::vector<Rect>& out) const;
  // The keymap text the seat's keyboard last announced (xkb v1); empty while none has come.
  const std::string& seat_keymap() const { return seat_keymap_; }
  // Called after each new seat keymap.
  void on_seat_keymap(std::function<void()> callback) { keymap_changed_ = std::move(callback); }

  struct Output;
  struct Global {
    std::uint32_t name = 0;
    std::string interface;
    std::uint32_t version = 0;
  };

 private:
  WaylandDisplay() = default;
  static const wl_registry_listener kRegistry;
  static const wl_seat_listener kSeat;
  static const wl_keyboard_listener kKeyboard;
  void add_output(std::uint32_t name, std::uint32_t version);
  void watch_outputs();

  wl_display* display_ = nullptr;
  wl_registry* registry_ = nullptr;
  wl_seat* seat_ = nullptr;
  wl_keyboard* keyboard_ = nullptr;
  zxdg_output_manager_v1* xdg_outputs_ = nullptr;
  std::vector<Global> globals_;
  std::vector<std::unique_ptr<Output>> outputs_;
  std::string seat_keymap_;
  std::function<void()> keymap_changed_;
};

}  // namespace halvo::input::wayland
