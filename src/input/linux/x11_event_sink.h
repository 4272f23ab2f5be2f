#pragma once
// The event sink of an X11 desktop: XTest injects the pointer, buttons, wheel and keys, RandR
// monitors are the displays. An X display with the XTEST extension plays the part of the
// accessibility permission: without one nothing is posted and the backend reports it.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "input/event_sink.h"

namespace halvo::input {

struct X11Options {
  // Empty: the DISPLAY environment variable.
  std::string display_name;
  // How long a spare keycode keeps a character after its last key event reached the server, before
  // it may be given another (see SpareKeycodes): a client that falls further behind than this would
  // read that key as the new character. Every keyboard map change costs each Xlib client a round
  // trip per notice (six per change on Xvfb) before it reads on, so on a busy machine a client falls
  // behind by tens of milliseconds per change: with 50 or 75 ms, a client on a fully loaded machine
  // still read a wrong character now and then; with 100 ms none did. Keys on keycodes the layout has
  // never wait, and occasional typing finds an old enough spare free; only a text of more distinct
  // new characters than there are spares (about 20) waits, once per batch of them, so such a text
  // types about 190 of them a second.
  std::chrono::milliseconds keycode_min_age{100};
  // Called once, on whichever thread met it, when the X server went away under the sink (see
  // x11_connection.h). Xlib then returns from every call at once, so events are dropped; the sink
  // still answers as trusted, so that a phone learns of the end from the agent's orderly shutdown
  // (SessionEnd) rather than from a permission refusal a moment before it.
  std::function<void()> on_lost = nullptr;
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
  bool active_displays(std::vector<Rect>& out) override;
  Rect main_display() override;
  void post_mouse(EventSource source, const MouseEvent& event) override;
  void post_scroll(EventSource source, const ScrollEvent& event) override;
  void post_key(EventSource source, const KeyEvent& event) override;
  // Moves the keysyms that need spare keycodes in batches ahead of the presses (see XKeyboard).
  // post_keys waits for spares here; post_keys_until_wait stops before a press that would wait.
  void post_keys(EventSource source, std::span<const KeyEvent> events) override;
  KeysPosted post_keys_until_wait(EventSource source, std::span<const KeyEvent> events) override;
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
