#pragma once
// The virtual input devices a Wayland compositor lends us, one implementation per compositor API
// (mutter's RemoteDesktop, wlroots' virtual pointer and keyboard, KWin's fake input, the desktop
// portal). The Wayland event sink turns the backend's events into these few primitive operations;
// an implementation decides nothing about which events to send.
//
// Coordinates are global logical pixels (the compositor's layout), y growing downwards.
// Every operation is called with the sink's lock held, so an implementation sees one caller at a
// time; one that needs a loop of its own (D-Bus signals, Wayland events) runs it on its own thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "input/event_sink.h"

namespace halvo::input::wayland {

class VirtualInput {
 public:
  virtual ~VirtualInput() = default;

  // The name logged at start and shown in diagnostics ("GNOME (mutter RemoteDesktop)", …).
  virtual std::string name() const = 0;

  // A phone takes control, or leaves it. An implementation that holds a session per phone (mutter)
  // starts and stops it here; the first event after control_started must not be lost.
  virtual void control_started() {}
  virtual void control_ended() {}

  // Replaces `out` with the monitors, primary first; false when the layout cannot be read.
  virtual bool layout(std::vector<Rect>& out) = 0;

  virtual void motion_absolute(Point point) = 0;
  virtual void motion_relative(double dx, double dy) = 0;
  // `code` is a Linux evdev button code (BTN_LEFT, BTN_RIGHT, BTN_MIDDLE).
  virtual void button(std::uint32_t code, bool down) = 0;
  // A pixel scroll, positive towards the bottom and the right (Wayland's direction), with the whole
  // wheel steps it makes on each axis (what a discrete wheel would send).
  virtual void scroll(double dx, double dy, std::int32_t steps_x, std::int32_t steps_y) = 0;
  // `code` is a Linux evdev key code (KEY_*), interpreted through the active keymap.
  virtual void key(std::uint32_t code, bool down) = 0;
  // Types `text` whatever the active layout holds (characters outside it included), leaving the
  // user's keymap and clipboard as they were.
  virtual void type_text(std::u32string_view text) = 0;
  // Whether a long text should come in parts: true when type_text does its work before it returns
  // (keymaps uploaded, keys sent and flushed), while the caller holds the input lock; a backend that
  // queues text and types it on a thread of its own leaves the lock at once.
  virtual bool text_in_parts() const { return false; }
  // The desktop `step` places after the current one (negative: before it), the desktop's own way.
  virtual void switch_desktop(int step) = 0;
  // Sends what is buffered.
  virtual void flush() {}
  // Calls `on_lost` once, from a thread of the implementation's, should the desktop session the
  // devices belong to end under us (the compositor gone, its connection or bus service lost); never
  // after the object is destroyed. Called once, before any other operation. A session the user or the
  // compositor merely stopped while the compositor lives on is not a loss: the next control_started
  // asks for a new one.
  virtual void watch_session(std::function<void()> on_lost) { static_cast<void>(on_lost); }
  // Whether the user must consent on the computer each time a phone takes control, because the API
  // cannot remember the consent (the desktop portal's RemoteDesktop before version 2).
  virtual bool consent_each_start() const { return false; }
};

// Each compositor API has one opener. It returns null when the API is not offered, and sets
// `missing` to a short reason a user can act on ("sway's virtual keyboard is not offered", …).
using Opener = std::unique_ptr<VirtualInput> (*)(std::string& missing);

std::unique_ptr<VirtualInput> open_mutter(std::string& missing);
std::unique_ptr<VirtualInput> open_wlroots(std::string& missing);
std::unique_ptr<VirtualInput> open_kwin(std::string& missing);
std::unique_ptr<VirtualInput> open_portal(std::string& missing);

}  // namespace halvo::input::wayland
