#pragma once
// The input backend's event logic: which events a command becomes, with the bookkeeping that needs
// (held buttons and keys, click counting, the last pointer position, the pinch gesture). Every
// platform call goes through an EventSink, so the logic runs unchanged against a recording sink.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/platform.h"
#include "input/commands.h"
#include "input/event_sink.h"
#include "input/pinch.h"

namespace halvo::input {

// Sent to the phone in Capabilities, in Turkish whatever the language setting, while no input can be
// injected. macOS names its Accessibility permission; a Linux desktop has none, only a session that
// takes injected input or does not.
std::string_view accessibility_warning(core::OperatingSystem platform = core::kPlatform);
// Sent in Capabilities, in Turkish and mapped to the language setting like the session's texts, while
// the desktop asks the user's consent on the computer each time a phone takes control.
std::string_view consent_warning();

// The backend trusts its own idea of where the pointer is for this long after placing it; reading
// the real location costs a round trip to the display server.
inline constexpr std::chrono::milliseconds kPointerReuse{100};
// Two presses of a button closer than this in time and than kClickSlop points on each axis make
// a multiple click.
inline constexpr std::chrono::milliseconds kClickInterval{500};
inline constexpr double kClickSlop = 4.0;

class EventBackend final : public InputBackend {
 public:
  explicit EventBackend(std::shared_ptr<EventSink> sink, NowFn now = &std::chrono::steady_clock::now);

  // Called under the application's input lock only. A command applied while a text is unfinished
  // drops the rest of that text.
  void apply(const InputCommand& command) override;
  std::optional<TimePoint> unfinished() const override;
  void resume() override;
  void release_all() override;
  void control_started() override { sink_->control_started(); }
  void control_ended() override { sink_->control_ended(); }
  std::vector<std::string> warnings() const override;

  // Safe from any thread without the input lock.
  bool accessibility_granted() const;
  // True at once when already trusted; otherwise asks the system to show its prompt.
  bool request_accessibility_permission();

 private:
  struct LastClick {
    SteadyTime at;
    Point location;
    std::int64_t count = 0;
  };

  void move_relative(EventSource source, const command::MoveRelative& move);
  void move_absolute(EventSource source, const command::MoveAbsolute& move);
  void button(EventSource source, const command::Button& button);
  void scroll(EventSource source, const command::Scroll& scroll);
  void key(EventSource source, const command::Key& key);
  void text(EventSource source, const command::Text& text);
  void media(const command::Media& media);
  void magnify(EventSource source, const command::Magnify& magnify);

  std::optional<EventSource> source();
  // The last pointer while it is fresh, else the real location.
  std::optional<Point> base_point(EventSource source, SteadyTime now);
  Point clamp_to_displays(Point base, Point target);
  // The mouse event type and button number of a move, from the held buttons.
  std::pair<int, int> move_type() const;
  std::int64_t click_count(Button button, bool pressed, Point location, SteadyTime now);

  // The key events of a text not yet posted, from `next` on, and when they may go on.
  struct Typing {
    std::vector<KeyEvent> events;
    std::size_t next = 0;
    TimePoint resume_at;
  };
  void type_from(EventSource source, std::vector<KeyEvent> events, std::size_t next);

  std::shared_ptr<EventSink> sink_;
  std::optional<Typing> typing_;
  NowFn now_;
  std::set<Button> held_buttons_;
  std::vector<Rect> displays_;  // the last display list read, kept for its storage
  std::set<KeyCode> held_keys_;
  std::map<Button, LastClick> last_clicks_;
  std::shared_ptr<PinchCell> pinch_;
  std::optional<EventSource> source_;
  Point last_pointer_;
  std::optional<SteadyTime> last_pointer_time_;
};

}  // namespace halvo::input
