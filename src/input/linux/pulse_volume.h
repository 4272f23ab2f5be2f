#pragma once
// The default PulseAudio sink as the system's output volume.

#include <chrono>
#include <optional>

#include "input/volume.h"

namespace halvo::input {

// Every call opens its own connection to the user's daemon and closes it again. Volume requests are
// rare (a phone slider), so the few milliseconds of a local connection cost nothing, while a kept
// connection would need a thread of its own and reconnection after the daemon restarts. A call never
// waits longer than `timeout`; a missing or stuck daemon gives nothing. The daemon is never started
// on our behalf. Calls may come from any thread at once: they share no state.
class PulseVolume final : public VolumeControl {
 public:
  explicit PulseVolume(std::chrono::milliseconds timeout = std::chrono::milliseconds(500));

  std::optional<float> master_volume() override;
  bool set_master_volume(float level) override;

 private:
  std::chrono::milliseconds timeout_;
};

}  // namespace halvo::input
