#pragma once
// The system's output volume, as the phone sees it: one level from 0 to 1 for the default output.
// The start-up creates the platform's implementation; everything else only sees this seam.
// Implementations hold no state between calls that needs locking: any thread may call them at any time.

#include <optional>

namespace halvo::input {

class VolumeControl {
 public:
  virtual ~VolumeControl() = default;

  // The default output's level from 0 to 1, or 0 while it is muted. Nothing when there is no output
  // whose level can be read and set (which is also how callers learn that volume control is missing).
  virtual std::optional<float> master_volume() = 0;

  // Sets the default output's level, clamped into 0..1, and unmutes it once the level is set. A level
  // that is not finite changes nothing. Returns whether the level was set; callers that only relay
  // the phone's wish may ignore it, as failures have nobody to be reported to.
  virtual bool set_master_volume(float level) = 0;
};

}  // namespace halvo::input
