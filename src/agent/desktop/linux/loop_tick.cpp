#include "agent/desktop/linux/loop_tick.h"

#include <glib.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <utility>

namespace halvo::desktop {
namespace {

// The tick of the running loop and its pending timer, used only on the main thread (sources
// attached to the default context are dispatched there).
Toolkit::Tick* TICK = nullptr;
guint TIMER = 0;
// Whether a wake-up is queued and not yet run: a burst of wake-ups costs one pass.
std::atomic<bool> WAKE_QUEUED{false};

gboolean on_timer(gpointer);

void run_tick() {
  if (TIMER != 0) g_source_remove(std::exchange(TIMER, 0));
  if (TICK == nullptr) return;
  const std::optional<std::chrono::milliseconds> delay = (*TICK)();
  // A dialog's nested loop inside the tick may have run (and re-armed) ticks of its own.
  if (TIMER != 0) g_source_remove(std::exchange(TIMER, 0));
  if (TICK == nullptr || !delay) return;
  TIMER = g_timeout_add(static_cast<guint>(std::max<std::int64_t>(delay->count(), 0)), on_timer, nullptr);
}

gboolean on_timer(gpointer) {
  TIMER = 0;
  run_tick();
  return G_SOURCE_REMOVE;
}

gboolean on_wake(gpointer) {
  WAKE_QUEUED.store(false);
  run_tick();
  return G_SOURCE_REMOVE;
}

}  // namespace

LoopTick::LoopTick(Toolkit::Tick& tick) {
  TICK = &tick;
  wake_from_any_thread();
}

LoopTick::~LoopTick() {
  if (TIMER != 0) g_source_remove(std::exchange(TIMER, 0));
  TICK = nullptr;
}

void LoopTick::wake_from_any_thread() {
  if (!WAKE_QUEUED.exchange(true)) g_idle_add(on_wake, nullptr);
}

}  // namespace halvo::desktop
