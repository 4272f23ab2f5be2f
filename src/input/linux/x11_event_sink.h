#pragma once
// The event sink of an X11 desktop: XTest injects the pointer, buttons, wheel and keys, RandR
// monitors are the displays. An X display with the XTEST extension plays the part of the
// accessibility permission: without one nothing is posted and the backend reports it.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "input/event_sink.h"

namespace halvo::input {

struct X11Options {
  // Empty: the DISPLAY environment variable.
  std::string display_name;
  // How long keycodes that typed keys stay put before they are moved on to other characters (see
  // XKeyboard). It is paid once per batch of moved characters (as many as there are spare keycodes,
  // about 20), not per character; a client that falls further behind than this reads a moved key's
  // new character. With 5 ms a frame of 2,000 distinct characters spends about half a second in
  // these pauses on Xvfb's keyboard map (19 spare keycodes).
  std::chrono::milliseconds remap_pause{5};
  // Replaces the pause with a wait of the caller's (see XKeyboard::Settle): for tests whose own
  // client can tell when it has read every key.
  std::function<void(std::size_t presses)> settle_clients{};
};

// Pixels of smooth scrolling per wheel click, and zoom per Control+wheel click; what does not make
// a whole click is carried to the next event.
inline constexpr double kPixelsPerWheelClick = 36.0;
inline constexpr double kZoomPerWheelClick = 0.1;

class X11EventSink final : public EventSink {
 public:
  // Never fails: a display that cannot be opened, or that lacks XTEST, gives an untrusted sink.
  static std::shared_ptr<X11EventSink> open(const X11Options& options = {});
  ~X11EventSink() override;
  X11EventSink(const X11EventSink&) = delete;
  X11EventSink& operator=(const X11EventSink&) = delete;

  bool accessibility_trusted() override { return trusted_; }
  // X has no permission prompt; the answer is the same as above.
  bool prompt_accessibility() override { return trusted_; }
  std::optional<EventSource> create_event_source() override;
  std::optional<Point> pointer_location(EventSource source) override;
  std::optional<std::vector<Rect>> active_displays() override;
  Rect main_display() override;
  void post_mouse(EventSource source, const MouseEvent& event) override;
  void post_scroll(EventSource source, const ScrollEvent& event) override;
  void post_key(EventSource source, const KeyEvent& event) override;
  // Moves the keysyms that need spare keycodes in batches ahead of the presses (see XKeyboard).
  void post_keys(EventSource source, std::span<const KeyEvent> events) override;
  void post_system_defined(const SystemDefinedEvent& event) override;
  void post_pinch(EventSource source, const PinchEvent& event) override;
  // An EWMH request to the window manager (x11_desktops.h).
  void switch_desktop(int step) override;

 private:
  struct Impl;
  explicit X11EventSink(std::unique_ptr<Impl> impl);

  std::unique_ptr<Impl> impl_;  // null without a usable display
  const bool trusted_;
};

}  // namespace halvo::input
