#pragma once
// A clock moved by hand for the backend's tests; shared, since a pinch watcher may read it after the
// test's backend is gone.

#include <atomic>
#include <chrono>
#include <cstdint>

#include "input/event_backend.h"

namespace halvo::input {

struct ManualClock {
  std::atomic<std::int64_t> ns{1'000'000'000'000};
  SteadyTime now() const { return SteadyTime(std::chrono::nanoseconds(ns.load())); }
  void advance(std::chrono::nanoseconds d) { ns += d.count(); }
};

}  // namespace halvo::input
