#include "agent/desktop/linux/loop_tick.h"

#include <glib.h>

namespace halvo::desktop {
namespace {

constexpr guint TICK_MS = 100;

// The tick of the running loop, read only on the main thread (idle callbacks run there).
std::function<void()>* TICK = nullptr;

gboolean on_tick(gpointer) {
  if (TICK != nullptr) (*TICK)();
  return G_SOURCE_CONTINUE;
}

gboolean on_wake(gpointer) {
  if (TICK != nullptr) (*TICK)();
  return G_SOURCE_REMOVE;
}

}  // namespace

LoopTick::LoopTick(std::function<void()>& tick) {
  TICK = &tick;
  source_ = g_timeout_add(TICK_MS, on_tick, nullptr);
}

LoopTick::~LoopTick() {
  g_source_remove(source_);
  TICK = nullptr;
}

void LoopTick::wake_from_any_thread() { g_idle_add(on_wake, nullptr); }

}  // namespace halvo::desktop
