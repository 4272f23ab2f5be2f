#pragma once
// The fixture of the suites that start the built `halvo` program (tests/app/agent_harness.h, which the
// e2e test targets link): an agent of the test's own inside the test keyring session, the phone the
// suites pair before it starts, and its orderly stop when the test ends.

#include <gtest/gtest.h>
#include <signal.h>

#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "app/agent_harness.h"
#include "halvo-phone/client.h"
#include "halvo-phone/flows.h"

namespace halvo::testing {

class AgentTest : public ::testing::Test {
 protected:
  // Agents that get as far as their identity need the test keyring; one must never touch a user's.
  void SetUp() override {
    if (!inside_test_keyring()) GTEST_SKIP() << "needs scripts/services/keyring";
    agent.write_settings();
  }

  void TearDown() override {
    if (child && child->running()) {
      child->signal(SIGTERM);
      (void)child->wait(kExitLimit);
    }
  }

  // Starts the agent and waits until it serves.
  void start_agent_with(const ChildOptions& options) {
    child = agent.start_with(options);
    ASSERT_TRUE(agent.wait_for_starts(*child, 1)) << child->err();
  }

  // The agent's options on the Wayland display `wayland_display`; DISPLAY names an X server too, as on
  // a Wayland desktop with Xwayland, and must not win.
  ChildOptions wayland_options(const std::string& wayland_display) const {
    ChildOptions options = agent.options({});
    options.env["WAYLAND_DISPLAY"] = wayland_display;
    options.env["XDG_SESSION_TYPE"] = "wayland";
    options.env["DISPLAY"] = ":97";
    return options;
  }

  // `options` with the agent's interface (tray and windows) on: the caches of WebKit's helper
  // processes, which may outlive the agent by a moment, stay in the test's own directory rather than
  // in the session's home, which is removed as the session ends.
  ChildOptions showing_interface(ChildOptions options) const {
    options.env["HALVO_NO_TRAY"] = std::nullopt;
    options.env["XDG_CONFIG_HOME"] = (agent.root() / "config").string();
    options.env["XDG_CACHE_HOME"] = (agent.root() / "cache").string();
    options.env["MESA_SHADER_CACHE_DISABLE"] = "true";
    return options;
  }

  // A paired phone (by default the one of write_paired_phone), connected and past its Hello; its
  // capabilities are kept.
  std::optional<phone::Client> authenticated(const phone::Phone& who = kPairedPhone, const char* token = kPairedToken) {
    auto client = phone::connect("127.0.0.1", agent.port());
    if (!client) {
      ADD_FAILURE() << client.error().message();
      return std::nullopt;
    }
    auto caps = phone::hello(*client, who, token);
    if (!caps) {
      ADD_FAILURE() << caps.error().message();
      return std::nullopt;
    }
    capabilities = *caps;
    return std::move(*client);
  }

  using PairingOutcome = phone::Outcome<phone::Pairing>;
  // Pairs `who` as a new phone on another thread: `on_challenge` sees the agent's challenge, and
  // `done` the connection and the outcome before the future holds it.
  std::future<PairingOutcome> start_pairing(phone::Phone who,
                                            std::function<void(const v1::PairChallenge&)> on_challenge,
                                            std::function<void(phone::Client&, const PairingOutcome&)> done) {
    return std::async(std::launch::async, [this, who, on_challenge, done]() -> PairingOutcome {
      auto client = phone::connect("127.0.0.1", agent.port());
      if (!client) return tl::make_unexpected(std::move(client.error()));
      phone::PairOptions options;
      options.on_challenge = on_challenge;
      auto paired = phone::pair(*client, who, options);
      done(*client, paired);
      return paired;
    });
  }

  void write_paired_phone() const { agent.write_paired({{kPairedPhone.client_id, kPairedPhone.name, kPairedToken}}); }

  inline static const phone::Phone kPairedPhone{"phone-a", "Phone A"};
  static constexpr const char* kPairedToken = "token-of-phone-a";

  TestAgent agent;
  std::unique_ptr<Child> child;
  v1::Capabilities capabilities;
};

// With an X server of the test's own beside the agent.
class AgentOnDisplayTest : public AgentTest {
 protected:
  void SetUp() override {
    AgentTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    display = std::make_unique<VirtualDisplay>(agent.root() / "xvfb");
    ASSERT_FALSE(display->name().empty()) << "Xvfb did not start";
  }

  std::unique_ptr<VirtualDisplay> display;
};

}  // namespace halvo::testing
