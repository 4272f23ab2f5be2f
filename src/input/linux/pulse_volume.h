#pragma once
// The default PulseAudio sink as the system's output volume.

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>

#include "input/volume.h"

namespace halvo::input {

struct PulseLink;

// One connection to the user's daemon, made at the first call and kept, served by libpulse's main
// loop thread; when the daemon goes away the next call connects again. Connecting is the costly part
// of a request (and libpulse changes the process's umask for a moment while it does), so a phone's
// slider must not do it for every step. A call never waits longer than `timeout`; a missing or
// stuck daemon gives nothing. The daemon is never started on our behalf. Calls may come from any
// thread; they take turns.
class PulseVolume final : public VolumeControl {
 public:
  explicit PulseVolume(std::chrono::milliseconds timeout = std::chrono::milliseconds(500));
  ~PulseVolume() override;
  PulseVolume(const PulseVolume&) = delete;
  PulseVolume& operator=(const PulseVolume&) = delete;

  std::optional<float> master_volume() override;
  bool set_master_volume(float level) override;

 private:
  bool connected(std::chrono::steady_clock::time_point deadline);

  std::chrono::milliseconds timeout_;
  std::mutex call_mutex_;
  std::unique_ptr<PulseLink> link_;  // made at the first call
};

}  // namespace halvo::input
