#pragma once
// An EventSink that posts nothing and keeps every event with its fields, in order. The pointer
// location, the displays and the trust answer are set by the test.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "input/event_sink.h"

namespace halvo::fakes {

class RecordingEventSink : public input::EventSink {
  // Defined first: the members below deduce their return types from it.
  template <class Fn>
  auto locked(Fn&& fn) const {
    std::lock_guard lock(mutex_);
    return std::forward<Fn>(fn)();
  }

 public:
  // A desktop switch by `step` places.
  struct DesktopSwitch {
    int step = 0;
    bool operator==(const DesktopSwitch&) const = default;
  };
  using Event = std::variant<input::MouseEvent, input::ScrollEvent, input::KeyEvent, input::SystemDefinedEvent,
                             input::PinchEvent, DesktopSwitch>;
  struct Posted {
    Event event;
    std::optional<input::EventSource> source;  // empty for system-defined events and desktop switches
  };

  // --- Set by the test ---
  void set_trusted(bool trusted) {
    locked([&] { trusted_ = trusted; });
  }
  void set_prompt_answer(bool answer) {
    locked([&] { prompt_answer_ = answer; });
  }
  void set_source_fails(bool fails) {
    locked([&] { source_fails_ = fails; });
  }
  void set_pointer(std::optional<input::Point> p) {
    locked([&] { pointer_ = p; });
  }
  void set_displays(std::optional<std::vector<input::Rect>> d) {
    locked([&] { displays_ = std::move(d); });
  }
  void set_main_display(input::Rect r) {
    locked([&] { main_ = r; });
  }
  // post_keys_until_wait takes at most `count` events per call and asks for the rest at `resume_at`,
  // as a sink that waits for its system would.
  void take_keys_in_parts(std::size_t count, std::chrono::steady_clock::time_point resume_at) {
    locked([&] { part_ = Part{count, resume_at}; });
  }

  // --- Read by the test ---
  std::vector<Posted> posted() const {
    return locked([&] { return posted_; });
  }
  int prompts() const {
    return locked([&] { return prompts_; });
  }
  int sources_created() const {
    return locked([&] { return static_cast<int>(next_source_ - 1); });
  }
  int pointer_reads() const {
    return locked([&] { return pointer_reads_; });
  }
  // How many key events each post_keys call carried, in order.
  std::vector<std::size_t> key_batches() const {
    return locked([&] { return key_batches_; });
  }
  void clear() {
    locked([&] { posted_.clear(); });
  }

  // The posted events of one kind, in order.
  template <class T>
  std::vector<T> events() const {
    return locked([&] {
      std::vector<T> out;
      for (const Posted& p : posted_) {
        if (const T* e = std::get_if<T>(&p.event)) {
          out.push_back(*e);
        }
      }
      return out;
    });
  }

  // Waits (up to `timeout`) until `done` holds for the posted events; returns whether it did.
  bool wait_until(const std::function<bool(const std::vector<Posted>&)>& done,
                  std::chrono::milliseconds timeout = std::chrono::seconds(5)) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return done(posted_); });
  }

  // --- EventSink ---
  bool accessibility_trusted() override {
    return locked([&] { return trusted_; });
  }
  bool prompt_accessibility() override {
    return locked([&] {
      ++prompts_;
      return prompt_answer_;
    });
  }
  std::optional<input::EventSource> create_event_source() override {
    return locked([&]() -> std::optional<input::EventSource> {
      if (source_fails_) {
        return std::nullopt;
      }
      return input::EventSource{next_source_++};
    });
  }
  std::optional<input::Point> pointer_location(input::EventSource) override {
    return locked([&] {
      ++pointer_reads_;
      return pointer_;
    });
  }
  bool active_displays(std::vector<input::Rect>& out) override {
    return locked([&] {
      if (!displays_) return false;
      out = *displays_;
      return true;
    });
  }
  input::Rect main_display() override {
    return locked([&] { return main_; });
  }

  void post_mouse(input::EventSource s, const input::MouseEvent& e) override { record(e, s); }
  void post_scroll(input::EventSource s, const input::ScrollEvent& e) override { record(e, s); }
  void post_key(input::EventSource s, const input::KeyEvent& e) override { record(e, s); }
  void post_system_defined(const input::SystemDefinedEvent& e) override { record(e, std::nullopt); }
  void post_keys(input::EventSource s, std::span<const input::KeyEvent> events) override {
    locked([&] { key_batches_.push_back(events.size()); });
    input::EventSink::post_keys(s, events);
  }
  input::KeysPosted post_keys_until_wait(input::EventSource s, std::span<const input::KeyEvent> events) override {
    const std::optional<Part> part = locked([&] { return part_; });
    if (!part || events.size() <= part->count) return input::EventSink::post_keys_until_wait(s, events);
    post_keys(s, events.first(part->count));
    return {part->count, part->resume_at};
  }
  void post_pinch(input::EventSource s, const input::PinchEvent& e) override { record(e, s); }
  void switch_desktop(int step) override { record(DesktopSwitch{step}, std::nullopt); }

 private:
  void record(Event e, std::optional<input::EventSource> s) {
    {
      std::lock_guard lock(mutex_);
      posted_.push_back(Posted{std::move(e), s});
    }
    changed_.notify_all();
  }

  // The pinch watcher posts from its own thread.
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool trusted_ = true;
  bool prompt_answer_ = false;
  bool source_fails_ = false;
  std::uint64_t next_source_ = 1;
  int prompts_ = 0;
  int pointer_reads_ = 0;
  struct Part {
    std::size_t count = 0;
    std::chrono::steady_clock::time_point resume_at;
  };
  std::optional<Part> part_;
  std::vector<std::size_t> key_batches_;
  std::optional<input::Point> pointer_ = input::Point{100, 100};
  std::optional<std::vector<input::Rect>> displays_ = std::vector<input::Rect>{{{0, 0}, 1920, 1080}};
  input::Rect main_{{0, 0}, 1920, 1080};
  std::vector<Posted> posted_;
};

}  // namespace halvo::fakes
