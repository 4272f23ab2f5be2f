#pragma once
// The state of a pinch-zoom gesture shared between the backend and the thread that ends the
// gesture once the phone stops sending steps.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "input/event_sink.h"

namespace halvo::input {

using SteadyTime = std::chrono::steady_clock::time_point;
// Where the backend reads "now"; tests pass a clock they move by hand.
using NowFn = std::function<SteadyTime()>;

// A gesture counts as over when no step came for this long; the watcher looks this often, so it
// ends 180 to 220 ms after the last step.
inline constexpr std::chrono::milliseconds kPinchIdle{180};
inline constexpr std::chrono::milliseconds kPinchPoll{40};

// The time of the last step, empty between gestures. No event is posted while the lock is held.
struct PinchCell {
  std::mutex mutex;
  std::optional<SteadyTime> last_step;

  // Sets the cell to `now`; true when it was empty, i.e. a new gesture begins.
  bool note_step(SteadyTime now);
  // Empties the cell; true when a gesture was in progress.
  bool take();
};

// Starts the detached watcher of one gesture. It shares the cell and the sink, so it may outlive
// the backend, and posts the "ended" event with a source of its own. False when no thread could be
// started.
bool start_pinch_watcher(std::shared_ptr<PinchCell> cell, std::shared_ptr<EventSink> sink, NowFn now);

}  // namespace halvo::input
