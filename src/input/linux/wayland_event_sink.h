#pragma once
// The event sink of a Wayland desktop: the backend's events become the few operations of the
// compositor's virtual input devices (wayland/virtual_input.h), whichever compositor API lends them.
//
// A Wayland client cannot read where the pointer is. The sink answers with where it last placed the
// pointer (at first, the middle of the main display): absolute moves put the pointer exactly there,
// and relative moves go to the compositor as relative motion, so they start from wherever the
// pointer really is (a mouse of the computer's own may have moved it) and the compositor keeps them
// on its monitors; the position the sink remembers for them is the event logic's estimate. Buttons
// press where the pointer is rather than moving it first, for the same reason.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "input/event_sink.h"
#include "input/linux/wayland/virtual_input.h"

namespace halvo::input {

class WaylandEventSink final : public EventSink {
 public:
  static constexpr std::size_t kPartCharacters = 50;
  static constexpr std::chrono::milliseconds kPartPause{10};

  // `input` null: nothing is posted and the sink is not trusted.
  explicit WaylandEventSink(std::unique_ptr<wayland::VirtualInput> input);
  ~WaylandEventSink() override;
  WaylandEventSink(const WaylandEventSink&) = delete;
  WaylandEventSink& operator=(const WaylandEventSink&) = delete;

  bool accessibility_trusted() override { return trusted_; }
  bool prompt_accessibility() override { return trusted_; }
  std::optional<EventSource> create_event_source() override;
  std::optional<Point> pointer_location(EventSource source) override;
  bool active_displays(std::vector<Rect>& out) override;
  Rect main_display() override;
  void post_mouse(EventSource source, const MouseEvent& event) override;
  void post_scroll(EventSource source, const ScrollEvent& event) override;
  void post_key(EventSource source, const KeyEvent& event) override;
  // Consecutive typed characters go to the compositor as one text.
  void post_keys(EventSource source, std::span<const KeyEvent> events) override;
  // On a backend that types while the lock is held, a long text goes in parts of kPartCharacters,
  // kPartPause apart, so that the lock is free between them.
  KeysPosted post_keys_until_wait(EventSource source, std::span<const KeyEvent> events) override;
  void post_system_defined(const SystemDefinedEvent& event) override;
  void post_pinch(EventSource source, const PinchEvent& event) override;
  void switch_desktop(int step) override;
  void control_started() override;
  void control_ended() override;
  bool asks_consent_each_control() override;

 private:
  std::size_t post_part(std::span<const KeyEvent> events, std::size_t budget);
  void key_with_modifiers(std::uint32_t code, const KeyEvent& event);
  void press(std::uint32_t code, bool down);
  const std::vector<Rect>* current_layout();

  std::mutex mutex_;
  const std::unique_ptr<wayland::VirtualInput> input_;
  const bool trusted_;
  std::uint64_t next_source_ = 1;
  std::optional<Point> placed_;
  std::vector<Rect> layout_;
  double wheel_rest_v_ = 0.0;
  double wheel_rest_h_ = 0.0;
  double zoom_rest_ = 0.0;
  std::set<std::uint32_t> held_;  // keys down on the virtual keyboard
};

}  // namespace halvo::input
