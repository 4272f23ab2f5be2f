#pragma once
// The primitive operations the backend's event logic performs on the platform's input system, one
// per call the logic makes: trust, event sources, the pointer location, the displays, and posting
// one fully described event. A sink decides nothing; which events to post is the logic's business.
//
// Coordinates are global display points with y growing downwards, the main display's top-left
// corner at (0, 0).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace halvo::input {

struct Point {
  double x = 0.0;
  double y = 0.0;
  bool operator==(const Point&) const = default;
};

struct Rect {
  Point origin;
  double width = 0.0;
  double height = 0.0;
  bool operator==(const Rect&) const = default;
};

// An opaque handle for the events a source creates. The backend keeps one for its life; the pinch
// watcher creates its own.
struct EventSource {
  std::uint64_t id = 0;
  bool operator==(const EventSource&) const = default;
};

// A mouse event of a CoreGraphics event type at a point. Unset fields are left as the event was
// created.
struct MouseEvent {
  int type = 0;  // mouse_event_type::*
  Point point;
  int button = 0;                             // 0 left, 1 right, 2 other
  std::optional<std::int64_t> delta_x;        // field 4
  std::optional<std::int64_t> delta_y;        // field 5
  std::optional<std::int64_t> click_state;    // field 1
  std::optional<std::int64_t> button_number;  // field 3
  bool operator==(const MouseEvent&) const = default;
};

// A pixel scroll with two wheels (wheel1 vertical, wheel2 horizontal), positive values towards the
// top and the left.
struct ScrollEvent {
  std::int32_t wheel1 = 0;
  std::int32_t wheel2 = 0;
  bool continuous = false;  // field 88
  bool operator==(const ScrollEvent&) const = default;
};

// A key event for a virtual key. `flags` replace whatever the system would add; `text`, when not
// empty, is the UTF-16 string the event types instead of the key's own character.
struct KeyEvent {
  std::uint16_t virtual_key = 0;
  bool down = false;
  std::uint64_t flags = 0;
  std::u16string text;
  bool operator==(const KeyEvent&) const = default;
};

// A system-defined event (media keys): subtype and the two data words.
struct SystemDefinedEvent {
  int subtype = 0;
  std::int64_t data1 = 0;
  std::int64_t data2 = 0;
  bool operator==(const SystemDefinedEvent&) const = default;
};

// One event of a zoom gesture.
struct PinchEvent {
  int phase = 0;  // pinch_phase::*
  double value = 0.0;
  bool operator==(const PinchEvent&) const = default;
};

// How far post_keys_until_wait got: the first `count` events went out, and the rest may follow from
// `resume_at` on (nothing when every event went out).
struct KeysPosted {
  std::size_t count = 0;
  std::optional<std::chrono::steady_clock::time_point> resume_at;
  bool operator==(const KeysPosted&) const = default;
};

namespace pinch_phase {
inline constexpr int kBegan = 1;
inline constexpr int kChanged = 2;
inline constexpr int kEnded = 4;
}  // namespace pinch_phase

// Every operation may be called from any thread: the backend calls them under the application's
// input lock, the pinch watcher from its own thread, and the trust check is asked by the server
// and the window without any lock. An event that cannot be created or posted is skipped silently.
class EventSink {
 public:
  virtual ~EventSink() = default;

  // Whether the process may post input events now.
  virtual bool accessibility_trusted() = 0;
  // The same answer, after asking the system to show its permission prompt when not trusted.
  virtual bool prompt_accessibility() = 0;

  // A new event source; empty when the system cannot make one.
  virtual std::optional<EventSource> create_event_source() = 0;

  // The real pointer location; empty when it cannot be read.
  virtual std::optional<Point> pointer_location(EventSource source) = 0;
  // Replaces `out` with the active displays' rectangles; false (and `out` left as it was) when the
  // list cannot be read. The caller's vector is reused, so a pointer move allocates nothing.
  virtual bool active_displays(std::vector<Rect>& out) = 0;
  // The main display's rectangle.
  virtual Rect main_display() = 0;

  virtual void post_mouse(EventSource source, const MouseEvent& event) = 0;
  virtual void post_scroll(EventSource source, const ScrollEvent& event) = 0;
  virtual void post_key(EventSource source, const KeyEvent& event) = 0;
  // The events in order, as post_key would; a sink that prepares keys ahead (an X keyboard moving
  // keysyms onto spare keycodes) does so for many of them at once.
  virtual void post_keys(EventSource source, std::span<const KeyEvent> events) {
    for (const KeyEvent& event : events) post_key(source, event);
  }
  // As post_keys, but stops before a key that could only be pressed after a wait (a sink that moves
  // keysyms onto spare keycodes waits for one to be free), so that the caller can wait elsewhere,
  // holding nothing, and hand over the rest then.
  virtual KeysPosted post_keys_until_wait(EventSource source, std::span<const KeyEvent> events) {
    post_keys(source, events);
    return {events.size(), std::nullopt};
  }
  // System-defined events are made without the backend's source.
  virtual void post_system_defined(const SystemDefinedEvent& event) = 0;
  virtual void post_pinch(EventSource source, const PinchEvent& event) = 0;
  // Asks the window manager for the desktop `step` places after the current one (negative: before
  // it), wrapping around at either end. Nothing happens without a window manager that has desktops.
  virtual void switch_desktop(int step) = 0;

  // A phone takes control, or leaves it (after its held buttons and keys are released): a sink whose
  // system lends input out per user (a compositor's remote-desktop session) holds it meanwhile.
  virtual void control_started() {}
  virtual void control_ended() {}
  // Whether the system asks the user on the computer each time a phone takes control (a remote
  // desktop consent it cannot remember).
  virtual bool asks_consent_each_control() { return false; }
};

}  // namespace halvo::input
