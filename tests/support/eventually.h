#pragma once
// Waiting for what another thread or process does, with a bound so that a broken build fails instead of
// hanging the suite. The bound is never a speed requirement.

#include <chrono>
#include <thread>

namespace halvo::testing {

// Polls `done` every 20 ms until it holds or `limit` has passed; returns its last answer.
template <class Pred>
bool eventually(Pred done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace halvo::testing
