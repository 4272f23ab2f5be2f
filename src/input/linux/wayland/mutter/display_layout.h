#pragma once
// The monitors as mutter's DisplayConfig describes them (GetCurrentState), in the global logical
// pixels the pointer moves in. Pure: the reply comes in as a GVariant, so every rule is tested
// with replies written by hand.

#include <glib.h>

#include <string>
#include <vector>

#include "input/event_sink.h"

namespace halvo::input::wayland::mutter {

struct Monitor {
  std::string connector;  // the first physical monitor of the logical one, as RecordMonitor names it
  Rect rect;
  // Pixels of a screen-cast stream per global pixel: the monitor's scale where the layout is
  // logical (scaled), 1 where it is physical.
  double stream_scale = 1.0;
  bool primary = false;
};

// The logical monitors of a GetCurrentState reply, primary first; empty when the reply has none or
// is not of the expected type.
std::vector<Monitor> parse_current_state(GVariant* state);

// The monitor holding `point`, or null when none does.
const Monitor* monitor_at(const std::vector<Monitor>& monitors, Point point);

}  // namespace halvo::input::wayland::mutter
