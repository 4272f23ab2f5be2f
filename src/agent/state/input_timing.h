#pragma once
// What the application state reports to the input latency capture. The capture itself lives
// elsewhere; the start-up passes an implementation when one is armed, and nothing otherwise.

#include <optional>

#include "agent/state/time.h"

namespace halvo::state {

class InputTiming {
 public:
  virtual ~InputTiming() = default;

  // Read before each relative pointer move; the clock is read only while this is true.
  virtual bool capture_active() const = 0;

  // Called after the injector returns from a relative pointer move, with the time taken before the
  // call when the capture was active then, and nothing otherwise.
  virtual void backend(std::optional<TimePoint> start) = 0;
};

}  // namespace halvo::state
