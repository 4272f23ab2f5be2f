/*
 * Holds a volume level, a mute flag and an availability flag behind one mutex, so a test can
 * change them while another thread reads or sets the volume.
 */
#pragma once
// A VolumeControl that keeps its level in memory, with a switch for "no output device".

#include <algorithm>
#include <cmath>
#include <mutex>
#include <optional>

#include "input/volume.h"

namespace halvo::fakes {

class MemoryVolumeControl : public input::VolumeControl {
 public:
  explicit MemoryVolumeControl(float level = 0.5f) : level_(level) {}

  std::optional<float> master_volume() override {
    std::lock_guard lock(mutex_);
    if (!available_) return std::nullopt;
    // Muting hides the level without losing it: 0.5 reads as 0 while muted and as 0.5 again after
    // `set_muted(false)`.
    return muted_ ? 0.0f : level_;
  }

  bool set_master_volume(float level) override {
    std::lock_guard lock(mutex_);
    // Counted before the checks, so refused calls show up in `set_calls` too.
    ++set_calls_;
    if (!available_ || !std::isfinite(level)) return false;
    level_ = std::clamp(level, 0.0f, 1.0f);
    muted_ = false;
    return true;
  }

  void set_available(bool available) {
    std::lock_guard lock(mutex_);
    available_ = available;
  }
  void set_muted(bool muted) {
    std::lock_guard lock(mutex_);
    muted_ = muted;
  }
  int set_calls() const {
    std::lock_guard lock(mutex_);
    return set_calls_;
  }

 private:
  mutable std::mutex mutex_;
  float level_;
  bool muted_ = false;
  bool available_ = true;
  int set_calls_ = 0;
};

}  // namespace halvo::fakes
