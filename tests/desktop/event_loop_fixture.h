/*
 * A test calls `start` once, feeds the loop wake-ups and page messages, then reads the outcome
 * from the recorded panels, the flags, the shared state and the futures of queued requests. Time
 * passes only through `step`, so a deadline taken from `now` runs out exactly when the test moves
 * past it.
 */
#pragma once
// A desktop event loop over a fake platform, driven by hand at a clock of the test's own.

#include <gtest/gtest.h>

#include <future>

#include "agent/desktop/event_loop.h"
#include "agent/l10n/l10n.h"
#include "agent/state/interface_flags.h"
#include "desktop/plain_pages.h"
#include "fakes/recording_panel.h"
#include "state/state_harness.h"

namespace halvo::desktop {

using namespace std::chrono_literals;

// Searches everything in `evals`, so a match may come from an earlier step.
inline bool contains(const std::vector<std::string>& evals, std::string_view part) {
  for (const auto& e : evals) {
    if (e.find(part) != std::string::npos) return true;
  }
  return false;
}

// A loop over a fake platform, driven by hand: each `step` is one wake-up at the fixture's clock.
class EventLoopTest : public ::testing::Test {
 protected:
  EventLoopTest() {
    l10n::set_language("en");
    state = harness.make();
    EXPECT_TRUE(state->settings().save(harness.dir()));
  }
  // The loop's callbacks capture `this`, and members declared after `loop` would be destroyed
  // before it; resetting it here ends it while they all still exist.
  ~EventLoopTest() override { loop.reset(); }

  void start(bool background = false) {
    EventLoop::Deps deps;
    deps.state = state;
    deps.shell = &platform;
    deps.flags = &flags;
    deps.pair_queue = &queue;
    deps.pages = plain_pages();
    deps.system.set_launch_on_login = [this](bool on) -> core::Result<void> {
      login_calls.push_back(on);
      return {};
    };
    // Reads the member at each call, so a test can point saving elsewhere after `start`.
    deps.system.settings_dir = [this]() -> core::Result<std::filesystem::path> { return settings_dir; };
    deps.system.request_accessibility = [this] { ++accessibility_requests; };
    deps.background = background;
    loop.emplace(std::move(deps));
    loop->handle({EventKind::Start, {}}, now);
  }
  void step(Clock::duration advance = 100ms) {
    now += advance;
    loop->handle({EventKind::Wake, {}}, now);
  }
  void message(std::string text) { loop->handle({EventKind::User, std::move(text)}, now); }

  // Queues a request the way `pairing` does, keeping its answer for the test.
  std::future<bool> queue_request(std::uint64_t id, Clock::duration validity = 60s) {
    PairRequest request;
    request.html = "<p>pair " + std::to_string(id) + "</p>";
    request.id = id;
    request.deadline = now + validity;
    // The future must be taken before the request, and its promise, is moved into the queue.
    auto answer = request.reply.get_future();
    std::lock_guard lock(queue.mutex);
    queue.requests.push_back(std::move(request));
    return answer;
  }
  // Empty while the request is open; a promise dropped without an answer counts as a refusal.
  // `get` uses the future up, so don't ask again once an answer has come.
  static std::optional<bool> answer_of(std::future<bool>& answer) {
    if (answer.wait_for(0s) != std::future_status::ready) return std::nullopt;
    try {
      return answer.get();
    } catch (const std::future_error&) {
      return false;
    }
  }
  std::size_t queued() {
    std::lock_guard lock(queue.mutex);
    return queue.requests.size();
  }
  std::shared_ptr<fakes::PanelRecord> main_panel() { return platform.panels.at(0); }

  state::InterfaceFlags flags;
  PairQueue queue{flags};
  testutil::StateHarness harness;
  std::shared_ptr<state::AppState> state;
  fakes::RecordingShell platform;
  std::optional<EventLoop> loop;
  Clock::time_point now = Clock::time_point{} + 1000s;
  std::filesystem::path settings_dir = harness.dir();
  std::vector<bool> login_calls;
  int accessibility_requests = 0;
};

}  // namespace halvo::desktop
