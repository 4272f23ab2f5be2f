/*
 * Turns input commands into pointer, key, scroll, media and pinch events and posts them through an
 * EventSink. apply() checks the permission and the event source, then dispatches on the command's
 * type to a handler. The handlers share the last posted pointer position, the held buttons and
 * keys, the last clicks, the rest of a half-typed text and the pinch state. Moves consult the held
 * buttons to become drags, and release_all() turns what is still held into releases. A text may
 * stop partway; the caller then reads unfinished() and calls resume().
 */
#include "input/event_backend.h"

#include <algorithm>
#include <cmath>
#include <type_traits>
#include <utility>

#include "input/key_table.h"
#include "input/text_events.h"

namespace halvo::input {
namespace {

// The right and bottom edges are exclusive: a display 1920 wide at x 0 holds 1919.5 but not 1920,
// which belongs to a neighbour starting there.
bool contains(const Rect& r, Point p) {
  return p.x >= r.origin.x && p.y >= r.origin.y && p.x < r.origin.x + r.width && p.y < r.origin.y + r.height;
}

// Into the last pixel of the display, not one beyond it.
Point clamp_into(const Rect& r, Point p) {
  // Width 1920 at origin 0 gives 1919. The inner max keeps the upper bound from falling below the
  // origin for an empty rectangle, which std::clamp requires.
  const double max_x = r.origin.x + std::max(r.width - 1.0, 0.0);
  const double max_y = r.origin.y + std::max(r.height - 1.0, 0.0);
  return {std::clamp(p.x, r.origin.x, max_x), std::clamp(p.y, r.origin.y, max_y)};
}

// A clock that went backwards counts as no time passed.
std::chrono::nanoseconds since(SteadyTime earlier, SteadyTime now) {
  return now > earlier ? now - earlier : std::chrono::nanoseconds::zero();
}

MouseEvent mouse_event(int type, Point point, int button) {
  MouseEvent event;
  event.type = type;
  event.point = point;
  event.button = button;
  return event;
}

struct ButtonTypes {
  int down;
  int up;
  int number;
};

ButtonTypes button_types(Button button) {
  switch (button) {
    case Button::Left: return {mouse_event_type::kLeftDown, mouse_event_type::kLeftUp, 0};
    case Button::Right: return {mouse_event_type::kRightDown, mouse_event_type::kRightUp, 1};
    case Button::Middle: return {mouse_event_type::kOtherDown, mouse_event_type::kOtherUp, 2};
  }
  // Reached only by a value outside the enumeration, which is treated as the left button.
  return {mouse_event_type::kLeftDown, mouse_event_type::kLeftUp, 0};
}

}  // namespace

// The pinch state is shared because magnify() hands it, with the sink and the clock, to the pinch
// watcher.
EventBackend::EventBackend(std::shared_ptr<EventSink> sink, NowFn now)
    : sink_(std::move(sink)), now_(std::move(now)), pinch_(std::make_shared<PinchCell>()) {}

bool EventBackend::accessibility_granted() const { return sink_->accessibility_trusted(); }

// The prompt is skipped when permission is already there.
bool EventBackend::request_accessibility_permission() {
  return sink_->accessibility_trusted() || sink_->prompt_accessibility();
}

// At most one warning is returned; the missing permission comes first because nothing is injected
// without it.
std::vector<std::string> EventBackend::warnings() const {
  if (!sink_->accessibility_trusted()) {
    return {std::string(accessibility_warning())};
  }
  if (sink_->asks_consent_each_control()) {
    return {std::string(consent_warning())};
  }
  return {};
}

std::string_view consent_warning() {
  return "Bu masaüstü her bağlantıda izin istiyor: telefonla kontrol için bilgisayarda açılan uzaktan denetim "
         "isteğini onaylayın.";
}

std::string_view accessibility_warning(core::OperatingSystem platform) {
  if (platform == core::OperatingSystem::Macos)
    return "macOS Erişilebilirlik izni verilmeden mouse ve klavye çalışmaz.";
  return "Bu masaüstü oturumuna giriş olayları gönderilemiyor; mouse ve klavye çalışmaz.";
}

// Created on first use and then kept. A failed attempt leaves source_ empty, so the next call
// tries again.
std::optional<EventSource> EventBackend::source() {
  if (!source_) {
    source_ = sink_->create_event_source();
  }
  return source_;
}

void EventBackend::apply(const InputCommand& command) {
  // A new command drops the rest of a waiting text, so a caller that wants it typed whole must
  // resume() it to the end first.
  typing_.reset();
  if (!sink_->accessibility_trusted()) {
    return;
  }
  const std::optional<EventSource> src = source();
  if (!src) {
    return;
  }
  std::visit(
      [&](const auto& c) {
        using T = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<T, command::MoveRelative>) {
          move_relative(*src, c);
        } else if constexpr (std::is_same_v<T, command::MoveAbsolute>) {
          move_absolute(*src, c);
        } else if constexpr (std::is_same_v<T, command::Button>) {
          button(*src, c);
        } else if constexpr (std::is_same_v<T, command::Scroll>) {
          scroll(*src, c);
        } else if constexpr (std::is_same_v<T, command::Key>) {
          key(*src, c);
        } else if constexpr (std::is_same_v<T, command::Text>) {
          text(*src, c);
        } else if constexpr (std::is_same_v<T, command::Media>) {
          media(c);
        } else if constexpr (std::is_same_v<T, command::Magnify>) {
          magnify(*src, c);
        } else {
          // A new alternative in InputCommand fails to compile here instead of being taken for a
          // desktop switch.
          static_assert(std::is_same_v<T, command::SwitchDesktop>);
          sink_->switch_desktop(c.step);
        }
      },
      command);
}

// Within kPointerReuse of the last move, the position posted then is the base, so quick moves add
// up without depending on the system having caught up: two moves of 5 from x 100 target 105 and
// then 110. Later the sink is asked, which picks up movement from other devices.
std::optional<Point> EventBackend::base_point(EventSource source, SteadyTime now) {
  if (last_pointer_time_ && now - *last_pointer_time_ < kPointerReuse) {
    return last_pointer_;
  }
  return sink_->pointer_location(source);
}

// A target on any display is kept, so the pointer can cross between them. Otherwise it stops at
// the edge of the display it came from: on a single 1920-wide display, 1900 plus 50 becomes 1919.
// The main display serves when the list is unavailable or holds neither point.
Point EventBackend::clamp_to_displays(Point base, Point target) {
  if (sink_->active_displays(displays_)) {
    for (const Rect& d : displays_) {
      if (contains(d, target)) {
        return target;
      }
    }
    for (const Rect& d : displays_) {
      if (contains(d, base)) {
        return clamp_into(d, target);
      }
    }
  }
  return clamp_into(sink_->main_display(), target);
}

// With several buttons held, left wins over right and right over middle, since one event carries
// one drag type.
std::pair<int, int> EventBackend::move_type() const {
  if (held_buttons_.contains(Button::Left)) {
    return {mouse_event_type::kLeftDragged, 0};
  }
  if (held_buttons_.contains(Button::Right)) {
    return {mouse_event_type::kRightDragged, 1};
  }
  if (held_buttons_.contains(Button::Middle)) {
    return {mouse_event_type::kOtherDragged, 2};
  }
  return {mouse_event_type::kMoved, 0};
}

void EventBackend::move_relative(EventSource source, const command::MoveRelative& move) {
  if (move.dx == 0 && move.dy == 0) {
    return;
  }
  const SteadyTime now = now_();
  const std::optional<Point> base = base_point(source, now);
  if (!base) {
    return;
  }
  const Point target = clamp_to_displays(*base, {base->x + move.dx, base->y + move.dy});
  const auto [type, button_number] = move_type();
  MouseEvent event = mouse_event(type, target, button_number);
  // The deltas keep the requested movement even where the target was clamped, so a push against
  // the edge still reports its full distance.
  event.delta_x = move.dx;
  event.delta_y = move.dy;
  sink_->post_mouse(source, event);
  // Stored after clamping, so the next move starts from a point on a display rather than from the
  // overshoot.
  last_pointer_ = target;
  last_pointer_time_ = now;
}

// Needs no base position, and records its target so that a relative move or click right after it
// starts there.
void EventBackend::move_absolute(EventSource source, const command::MoveAbsolute& move) {
  const Rect main = sink_->main_display();
  const double x = std::clamp(move.x, 0.0f, 1.0f);
  const double y = std::clamp(move.y, 0.0f, 1.0f);
  // 1.0 is the main display's last pixel: its width itself would be the first pixel of the display
  // to its right.
  const Point target = clamp_into(main, {main.origin.x + x * main.width, main.origin.y + y * main.height});
  const auto [type, button_number] = move_type();
  sink_->post_mouse(source, mouse_event(type, target, button_number));
  last_pointer_ = target;
  last_pointer_time_ = now_();
}

// A release repeats the count of its press, and a press close enough in time and place to the
// previous one of the same button adds one: a double click gives 1, 1, 2, 2.
std::int64_t EventBackend::click_count(Button button, bool pressed, Point location, SteadyTime now) {
  const auto last = last_clicks_.find(button);
  if (!pressed) {
    return last == last_clicks_.end() ? 1 : last->second.count;
  }
  std::int64_t count = 1;
  if (last != last_clicks_.end() && since(last->second.at, now) < kClickInterval &&
      std::abs(location.x - last->second.location.x) < kClickSlop &&
      std::abs(location.y - last->second.location.y) < kClickSlop) {
    count = last->second.count + 1;
  }
  // Each press becomes the new reference, so a series is measured from press to press, not from
  // its first click.
  last_clicks_[button] = LastClick{now, location, count};
  return count;
}

void EventBackend::button(EventSource source, const command::Button& press) {
  if (press.pressed) {
    held_buttons_.insert(press.button);
  } else {
    held_buttons_.erase(press.button);
  }
  const SteadyTime now = now_();
  // Shares the moves' base, so a click sent right after a move lands where that move ended.
  const std::optional<Point> location = base_point(source, now);
  if (!location) {
    return;
  }
  const ButtonTypes types = button_types(press.button);
  MouseEvent event = mouse_event(press.pressed ? types.down : types.up, *location, types.number);
  event.click_state = click_count(press.button, press.pressed, *location, now);
  if (press.button == Button::Middle) {
    event.button_number = 2;
  }
  sink_->post_mouse(source, event);
}

void EventBackend::scroll(EventSource source, const command::Scroll& scroll) {
  if (scroll.dx == 0 && scroll.dy == 0) {
    return;
  }
  // wheel1 is the vertical axis: dx 3 and dy -10 become wheel1 -10 and wheel2 3.
  sink_->post_scroll(source, ScrollEvent{.wheel1 = scroll.dy, .wheel2 = scroll.dx, .continuous = true});
}

void EventBackend::key(EventSource source, const command::Key& key) {
  const KeySpec key_info = key_spec(key.key);
  std::uint64_t flags = key_info.extra_flag;
  // Modifiers travel as flags on this one event, without key events of their own; OR makes order
  // and duplicates irrelevant.
  for (const Modifier m : key.modifiers) {
    flags |= modifier_flag(m);
  }
  sink_->post_key(source,
                  KeyEvent{.virtual_key = key_info.virtual_key, .down = key.pressed, .flags = flags, .text = {}});
  // Remembered for release_all(); a repeated press leaves a single entry.
  if (key.pressed) {
    held_keys_.insert(key.key);
  } else {
    held_keys_.erase(key.key);
  }
}

// Handed over whole, so that a sink that must prepare its keys can do so for many at once. Where the
// sink must wait for its system, the rest is kept for resume(): the wait happens in the caller, which
// holds no lock meanwhile and can give it up.
void EventBackend::text(EventSource source, const command::Text& text) {
  std::vector<TypedKey> typed = typed_keys(text.text);
  std::vector<KeyEvent> events;
  events.reserve(2 * typed.size());
  for (TypedKey& key : typed) {
    KeyEvent down{.virtual_key = key.virtual_key, .down = true, .flags = 0, .text = std::move(key.text)};
    // Copied before `down` is moved from, or the release would lose its text. Keys A and B become
    // A down, A up, B down, B up.
    KeyEvent up = down;
    up.down = false;
    events.push_back(std::move(down));
    events.push_back(std::move(up));
  }
  type_from(source, std::move(events), 0);
}

// `next` indexes the whole list, while the sink sees only the part from there on. If 4 of 10
// events are posted with a resume time, typing_ keeps the list with next at 4. Without a resume
// time the rest is dropped.
void EventBackend::type_from(EventSource source, std::vector<KeyEvent> events, std::size_t next) {
  const KeysPosted posted = sink_->post_keys_until_wait(source, std::span<const KeyEvent>(events).subspan(next));
  next += posted.count;
  if (next < events.size() && posted.resume_at) {
    typing_ = Typing{std::move(events), next, *posted.resume_at};
  }
}

std::optional<InputBackend::TimePoint> EventBackend::unfinished() const {
  if (!typing_) return std::nullopt;
  return typing_->resume_at;
}

void EventBackend::resume() {
  // Taken out first, so an early return drops the rest and type_from() can store a new remainder.
  std::optional<Typing> typing = std::exchange(typing_, std::nullopt);
  const std::optional<EventSource> src = source();
  if (!typing || !src || !sink_->accessibility_trusted()) {
    return;
  }
  type_from(*src, std::move(typing->events), typing->next);
}

void EventBackend::media(const command::Media& media) {
  // The multiplication lifts the key type above the low 16 bits, where the down or up state is
  // added: type 2 contributes 131072. Both halves are posted at once, so media keys need no entry
  // among the held keys.
  const std::int64_t type = media_key_type_of(media.key);
  sink_->post_system_defined({kMediaKeySubtype, type * 65536 + kMediaKeyDown, -1});
  sink_->post_system_defined({kMediaKeySubtype, type * 65536 + kMediaKeyUp, -1});
}

void EventBackend::magnify(EventSource source, const command::Magnify& magnify) {
  // NaN would pass through std::clamp unchanged, so non-finite values are refused here.
  if (magnify.value == 0.0f || !std::isfinite(magnify.value)) {
    return;
  }
  // A true result opens a gesture: Began has to precede the first Changed, and a watcher is
  // started to end it later. Further steps of the same gesture post just a Changed.
  if (pinch_->note_step(now_())) {
    sink_->post_pinch(source, PinchEvent{pinch_phase::kBegan, 0.0});
    if (!start_pinch_watcher(pinch_, sink_, now_)) {
      // Without a watcher nothing would ever end the gesture; end it with this one step.
      sink_->post_pinch(source, PinchEvent{pinch_phase::kChanged, std::clamp(magnify.value, -1.0f, 1.0f)});
      if (pinch_->take()) {
        sink_->post_pinch(source, PinchEvent{pinch_phase::kEnded, 0.0});
      }
      return;
    }
  }
  sink_->post_pinch(source, PinchEvent{pinch_phase::kChanged, std::clamp(magnify.value, -1.0f, 1.0f)});
}

void EventBackend::release_all() {
  // Cleared even when nothing is held, in which case no apply() below would do it.
  typing_.reset();
  if (pinch_->take()) {
    if (const std::optional<EventSource> src = source()) {
      sink_->post_pinch(*src, PinchEvent{pinch_phase::kEnded, 0.0});
    }
  }
  // Iterated as copies because apply() reaches button() and key(), which erase from the member
  // sets and would invalidate the iterators.
  const std::set<Button> buttons = held_buttons_;
  const std::set<KeyCode> keys = held_keys_;
  for (const Button b : buttons) {
    apply(command::Button{.pressed = false, .button = b});
  }
  for (const KeyCode k : keys) {
    apply(command::Key{.modifiers = {}, .pressed = false, .key = k});
  }
}

}  // namespace halvo::input
