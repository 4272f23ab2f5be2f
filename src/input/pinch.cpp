#include "input/pinch.h"

#include <system_error>
#include <thread>
#include <utility>

namespace halvo::input {
namespace {

// One look at the cell: true when the watcher is done (cell emptied by someone else, or by this
// look because the gesture went idle, in which case `ended` is set).
bool gesture_over(PinchCell& cell, const NowFn& now, bool& ended) {
  std::lock_guard lock(cell.mutex);
  if (!cell.last_step) {
    return true;
  }
  if (now() - *cell.last_step >= kPinchIdle) {
    cell.last_step.reset();
    ended = true;
    return true;
  }
  return false;
}

void watch(const std::shared_ptr<PinchCell>& cell, const std::shared_ptr<EventSink>& sink, const NowFn& now) {
  bool ended = false;
  do {
    std::this_thread::sleep_for(kPinchPoll);
  } while (!gesture_over(*cell, now, ended));
  if (!ended) {
    return;
  }
  if (const std::optional<EventSource> source = sink->create_event_source()) {
    sink->post_pinch(*source, PinchEvent{pinch_phase::kEnded, 0.0});
  }
}

}  // namespace

bool PinchCell::note_step(SteadyTime now) {
  std::lock_guard lock(mutex);
  const bool began = !last_step.has_value();
  last_step = now;
  return began;
}

bool PinchCell::take() {
  std::lock_guard lock(mutex);
  const bool was_running = last_step.has_value();
  last_step.reset();
  return was_running;
}

bool start_pinch_watcher(std::shared_ptr<PinchCell> cell, std::shared_ptr<EventSink> sink, NowFn now) {
  try {
    std::thread([cell = std::move(cell), sink = std::move(sink), now = std::move(now)] {
      watch(cell, sink, now);
    }).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

}  // namespace halvo::input
