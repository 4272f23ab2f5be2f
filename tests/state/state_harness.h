/*
 * Owns one temporary directory and hands out AppState objects whose store, input backend and
 * deferred work a test can inspect. Work that a state defers waits in a queue until run_deferred
 * runs it on the caller's thread. The callback given to each state points back at the harness, so
 * the harness must outlive every use of it.
 */
#pragma once
// Builds an AppState over a temporary data directory, a recording input backend and a deferral
// queue that the test runs by hand.

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <system_error>

#include "agent/state/app_state.h"
#include "fakes/recording_input_backend.h"
#include "support/files.h"

namespace halvo::testutil {

using testing::read_text;

class StateHarness {
 public:
  StateHarness() {
    std::string pattern = (std::filesystem::temp_directory_path() / "halvo-state-XXXXXX").string();
    // mkdtemp writes the generated name over the X's in place, so the string must be mutable and
    // afterwards holds the real path.
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    dir_ = pattern;
  }
  ~StateHarness() {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  // A copy would delete the same directory again when destroyed.
  StateHarness(const StateHarness&) = delete;
  StateHarness& operator=(const StateHarness&) = delete;

  const std::filesystem::path& dir() const { return dir_; }
  std::filesystem::path limits_file() const { return dir_ / "pairing-limits.json"; }

  // A state whose store saves to "paired.json" in the directory, loaded at the given times.
  std::shared_ptr<state::AppState> make(state::TimePoint now = state::TimePoint{}, std::uint64_t now_ms = 0) {
    return make_with(trust::PairStore(dir_ / "paired.json"), now, now_ms);
  }

  // States made by one harness share its backend and its queue.
  std::shared_ptr<state::AppState> make_with(trust::PairStore store, state::TimePoint now = state::TimePoint{},
                                             std::uint64_t now_ms = 0) {
    state::AppState::Parts parts{trust::Identity{"0b6f4a52-8c1e-4d7a-9a35-2f1d7c9e0a11", "Masa", {}, {}, "ab"},
                                 std::move(store),
                                 settings::Settings{},
                                 backend,
                                 [this](std::function<void()> job) { deferred.push_back(std::move(job)); },
                                 nullptr};
    return state::AppState::create(std::move(parts), now, now_ms);
  }

  void run_deferred() {
    // Each job leaves the queue before it runs, so it may defer more work, which joins the back
    // and runs in this same call.
    while (!deferred.empty()) {
      auto job = std::move(deferred.front());
      deferred.pop_front();
      job();
    }
  }

  std::shared_ptr<fakes::RecordingInputBackend> backend = std::make_shared<fakes::RecordingInputBackend>();
  std::deque<std::function<void()>> deferred;

 private:
  std::filesystem::path dir_;
};

inline void write_text(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

}  // namespace halvo::testutil
