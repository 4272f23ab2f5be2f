#include "input/linux/wayland_event_sink.h"

#include <linux/input-event-codes.h>

#include <cmath>
#include <limits>
#include <utility>

#include "input/key_table.h"
#include "input/linux/evdev_keys.h"
#include "input/linux/x11_event_sink.h"
#include "input/linux/x11_keys.h"

namespace halvo::input {
namespace {

bool is_press(int type) {
  return type == mouse_event_type::kLeftDown || type == mouse_event_type::kRightDown ||
         type == mouse_event_type::kOtherDown;
}
bool is_release(int type) {
  return type == mouse_event_type::kLeftUp || type == mouse_event_type::kRightUp || type == mouse_event_type::kOtherUp;
}

// Whole clicks of `step` in `rest` (towards zero), leaving the fraction in `rest`.
std::int32_t take_clicks(double& rest, double step) {
  const double clicks = std::trunc(rest / step);
  rest -= clicks * step;
  return static_cast<std::int32_t>(clicks);
}

// The character a text's own key stands for; 0 for any other key.
char32_t typed_char(std::uint16_t virtual_key) {
  switch (virtual_key) {
    case virtual_key::kSpace: return U' ';
    case virtual_key::kTab: return U'\t';
    case virtual_key::kReturn: return U'\n';
    default: return 0;
  }
}

}  // namespace

WaylandEventSink::WaylandEventSink(std::unique_ptr<wayland::VirtualInput> input)
    : input_(std::move(input)), trusted_(input_ != nullptr) {}

WaylandEventSink::~WaylandEventSink() = default;

std::optional<EventSource> WaylandEventSink::create_event_source() {
  if (!trusted_) return std::nullopt;
  std::lock_guard lock(mutex_);
  return EventSource{next_source_++};
}

const std::vector<Rect>* WaylandEventSink::current_layout() {
  return input_->layout(layout_) && !layout_.empty() ? &layout_ : nullptr;
}

std::optional<Point> WaylandEventSink::pointer_location(EventSource) {
  if (!trusted_) return std::nullopt;
  std::lock_guard lock(mutex_);
  if (placed_) return placed_;
  const std::vector<Rect>* layout = current_layout();
  if (layout == nullptr) return std::nullopt;
  const Rect& main = layout->front();
  return Point{main.origin.x + main.width / 2, main.origin.y + main.height / 2};
}

bool WaylandEventSink::active_displays(std::vector<Rect>& out) {
  if (!trusted_) return false;
  std::lock_guard lock(mutex_);
  const std::vector<Rect>* layout = current_layout();
  if (layout == nullptr) return false;
  out.assign(layout->begin(), layout->end());
  return true;
}

Rect WaylandEventSink::main_display() {
  if (!trusted_) return {};
  std::lock_guard lock(mutex_);
  const std::vector<Rect>* layout = current_layout();
  return layout != nullptr ? layout->front() : Rect{};
}

void WaylandEventSink::post_mouse(EventSource, const MouseEvent& event) {
  if (!trusted_ || !std::isfinite(event.point.x) || !std::isfinite(event.point.y)) return;
  std::lock_guard lock(mutex_);
  if (is_press(event.type) || is_release(event.type)) {
    input_->button(evdev::button_code(event.button), is_press(event.type));
  } else if (event.delta_x || event.delta_y) {
    input_->motion_relative(double(event.delta_x.value_or(0)), double(event.delta_y.value_or(0)));
    placed_ = event.point;
  } else {
    input_->motion_absolute(event.point);
    placed_ = event.point;
  }
  input_->flush();
}

// The phone's pixels go on as smooth scrolling, and each whole wheel click they add up to as a
// discrete step, as a mouse wheel sends both.
void WaylandEventSink::post_scroll(EventSource, const ScrollEvent& event) {
  if (!trusted_) return;
  std::lock_guard lock(mutex_);
  wheel_rest_v_ += event.wheel1;
  wheel_rest_h_ += event.wheel2;
  const std::int32_t v = take_clicks(wheel_rest_v_, kPixelsPerWheelClick);
  const std::int32_t h = take_clicks(wheel_rest_h_, kPixelsPerWheelClick);
  // Our wheels count towards the top and the left; Wayland's axes towards the bottom and the right.
  input_->scroll(-double(event.wheel2), -double(event.wheel1), -h, -v);
  input_->flush();
}

void WaylandEventSink::press(std::uint32_t code, bool down) {
  input_->key(code, down);
  down ? (void)held_.insert(code) : (void)held_.erase(code);
}

// Presses the modifiers the event's flags ask for (those not already down, nor the key itself)
// around the key.
void WaylandEventSink::key_with_modifiers(std::uint32_t code, const KeyEvent& event) {
  std::vector<std::uint32_t> pressed;
  for (const std::uint32_t m : evdev::modifier_keys(event.flags)) {
    if (m != code && !held_.contains(m)) {
      press(m, true);
      pressed.push_back(m);
    }
  }
  press(code, event.down);
  for (auto it = pressed.rbegin(); it != pressed.rend(); ++it) press(*it, false);
}

void WaylandEventSink::post_key(EventSource source, const KeyEvent& event) {
  post_keys(source, std::span<const KeyEvent>(&event, 1));
}

void WaylandEventSink::post_keys(EventSource, std::span<const KeyEvent> events) {
  if (!trusted_) return;
  std::lock_guard lock(mutex_);
  post_part(events, std::numeric_limits<std::size_t>::max());
}

KeysPosted WaylandEventSink::post_keys_until_wait(EventSource, std::span<const KeyEvent> events) {
  if (!trusted_) return {events.size(), std::nullopt};
  std::lock_guard lock(mutex_);
  const std::size_t budget = input_->text_in_parts() ? kPartCharacters : std::numeric_limits<std::size_t>::max();
  const std::size_t count = post_part(events, budget);
  if (count == events.size()) return {count, std::nullopt};
  // The pause lets the compositor and the focused client take the part, and the connection's loop
  // serve its other work, before the next part.
  return {count, std::chrono::steady_clock::now() + kPartPause};
}

// Posts events from the first on, stopping once `budget` characters have been typed, before the next
// press that follows a typed character or a key's release (a key pressed alone is not parted from its
// release); how many events went out.
std::size_t WaylandEventSink::post_part(std::span<const KeyEvent> events, std::size_t budget) {
  std::u32string text;
  const auto type_pending = [&] {
    if (!text.empty()) input_->type_text(text);
    text.clear();
  };
  // A text's spaces, tabs and line ends come as their keys; within a text they join the typed
  // characters, so that the text takes one keymap rather than one per word.
  const bool typing = events.size() > 1;
  std::size_t typed = 0;
  std::size_t next = 0;
  for (bool between_keys = true; next < events.size(); ++next) {
    const KeyEvent& event = events[next];
    if (typed >= budget && between_keys && event.down) break;
    const char32_t key_char = typing && event.flags == 0 ? typed_char(event.virtual_key) : 0;
    between_keys = !event.down;
    if (!event.text.empty() || key_char != 0) {
      between_keys = true;
      // A character is typed once, on its press.
      if (event.down && key_char != 0) text.push_back(key_char);
      if (event.down && key_char == 0) {
        for (const char32_t c : x11::code_points(event.text)) text.push_back(c);
      }
      typed += event.down ? 1 : 0;
      continue;
    }
    const std::optional<std::uint32_t> code = evdev::key_for_virtual_key(event.virtual_key);
    if (!code) continue;
    type_pending();
    key_with_modifiers(*code, event);
  }
  type_pending();
  input_->flush();
  return next;
}

void WaylandEventSink::post_system_defined(const SystemDefinedEvent& event) {
  if (!trusted_ || event.subtype != kMediaKeySubtype) return;
  const std::optional<std::uint32_t> key = evdev::media_key(static_cast<int>(event.data1 >> 16));
  const std::int64_t state = event.data1 & 0xFF00;
  if (!key || (state != kMediaKeyDown && state != kMediaKeyUp)) return;
  std::lock_guard lock(mutex_);
  press(*key, state == kMediaKeyDown);
  input_->flush();
}

// A zoom step is Control with a wheel click, as on X11.
void WaylandEventSink::post_pinch(EventSource, const PinchEvent& event) {
  if (!trusted_) return;
  std::lock_guard lock(mutex_);
  if (event.phase != pinch_phase::kChanged) {
    zoom_rest_ = 0.0;
    return;
  }
  zoom_rest_ += event.value;
  const std::int32_t clicks = take_clicks(zoom_rest_, kZoomPerWheelClick);
  if (clicks == 0) return;
  const bool held = held_.contains(KEY_LEFTCTRL);
  if (!held) press(KEY_LEFTCTRL, true);
  input_->scroll(0.0, -clicks * kPixelsPerWheelClick, 0, -clicks);
  if (!held) press(KEY_LEFTCTRL, false);
  input_->flush();
}

void WaylandEventSink::switch_desktop(int step) {
  if (!trusted_ || step == 0) return;
  std::lock_guard lock(mutex_);
  input_->switch_desktop(step);
}

void WaylandEventSink::control_started() {
  if (!trusted_) return;
  std::lock_guard lock(mutex_);
  input_->control_started();
}

bool WaylandEventSink::asks_consent_each_control() {
  if (!trusted_) return false;
  std::lock_guard lock(mutex_);
  return input_->consent_each_start();
}

// Whatever the phone left down is released before the devices go.
void WaylandEventSink::control_ended() {
  if (!trusted_) return;
  std::lock_guard lock(mutex_);
  for (auto it = held_.rbegin(); it != held_.rend(); it = held_.rbegin()) press(*it, false);
  input_->flush();
  input_->control_ended();
}

}  // namespace halvo::input
