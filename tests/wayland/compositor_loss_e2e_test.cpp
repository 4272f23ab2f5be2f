// The built `halvo` program losing its Wayland compositor while a phone is connected, as when the
// desktop session ends under it: the agent logs it, tells the phone, ends in order and exits with
// status 1, as it does when its X server goes away. sway and mutter are killed outright (a crash);
// KWin is asked to end (a logout).

#include <gtest/gtest.h>
#include <signal.h>

#include <functional>
#include <memory>
#include <string>

#include "app/agent_harness.h"
#include "halvo-phone/client.h"
#include "halvo-phone/flows.h"
#include "wayland/kwin_world.h"
#include "wayland/mutter/mutter_world.h"
#include "wayland/sway_session.h"

namespace halvo::app {
namespace {

using namespace std::chrono_literals;

constexpr const char* kPhoneId = "phone-a";
constexpr const char* kToken = "token-of-phone-a";
// What the log says when the compositor is gone, whichever backend noticed.
constexpr const char* kLossLine = "ERROR halvo::input::wayland: Wayland sunucusu bağlantısı koptu";
// Generous for a user's "a few seconds": the agent ends in order, under sanitizers.
constexpr auto kEndLimit = 10s;

class CompositorLoss : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::inside_test_keyring()) GTEST_SKIP() << "needs scripts/services/keyring";
    agent.write_settings();
    agent.write_paired({{kPhoneId, "Phone A", kToken}});
  }

  void TearDown() override {
    if (child && child->running()) {
      child->signal(SIGTERM);
      (void)child->wait(testing::kExitLimit);
    }
  }

  // The agent on `wayland_display`; DISPLAY names an X server too, as with Xwayland, and must not win.
  void start_agent(const std::string& wayland_display, const std::string& backend) {
    testing::ChildOptions options = agent.options({});
    options.env["WAYLAND_DISPLAY"] = wayland_display;
    options.env["XDG_SESSION_TYPE"] = "wayland";
    options.env["DISPLAY"] = ":97";
    extra_env(options);
    child = agent.start_with(options);
    ASSERT_TRUE(agent.wait_for_starts(*child, 1)) << child->err();
    ASSERT_NE(agent.log_text().find("backend=" + backend), std::string::npos) << agent.log_text();
  }

  // Connects a phone, ends the compositor with `end` while the phone sends nothing (the loss must be
  // noticed by an idle agent), and checks how the agent ends.
  void expect_orderly_end(const std::function<void()>& end, const std::function<std::string()>& compositor_log) {
    auto phone = phone::connect("127.0.0.1", agent.port());
    ASSERT_TRUE(phone) << phone.error().message();
    auto capabilities = phone::hello(*phone, {kPhoneId, "Phone A"}, kToken);
    ASSERT_TRUE(capabilities) << capabilities.error().message();
    // Input reaches the compositor: the backend holds a live connection to it.
    ASSERT_TRUE(capabilities->warnings().empty()) << agent.log_text();

    end();
    auto ended = phone::await_reply(*phone, {v1::Envelope::kSessionEnd, v1::Envelope::kProtocolError}, kEndLimit);
    if (ended && ended->has_protocol_error())
      ended = phone::await_reply(*phone, {v1::Envelope::kSessionEnd}, kEndLimit);
    ASSERT_TRUE(ended) << ended.error().message() << "\n" << agent.log_text() << child->err() << compositor_log();
    EXPECT_EQ(ended->session_end().reason(), "connections-disabled");
    EXPECT_EQ(child->wait(kEndLimit), 1) << child->err();
    const std::string log = agent.log_text();
    const std::size_t first = log.find(kLossLine);
    EXPECT_NE(first, std::string::npos) << log;
    // Once: however many parts of the backend meet the broken connection.
    EXPECT_EQ(log.find(kLossLine, first + 1), std::string::npos) << log;
  }

  std::function<void(testing::ChildOptions&)> extra_env = [](testing::ChildOptions&) {};
  testing::TestAgent agent;
  std::unique_ptr<testing::Child> child;
};

TEST_F(CompositorLoss, SwayCrashingEndsTheAgentInOrder) {
  testing::SwaySession sway;
  ASSERT_TRUE(sway.ready()) << sway.log();
  extra_env = [&](testing::ChildOptions& options) {
    options.env["SWAYSOCK"] = sway.sway_socket();
    options.env["XKB_DEFAULT_LAYOUT"] = "tr";
  };
  start_agent(sway.wayland_socket(), "wlroots");
  if (HasFatalFailure()) return;
  expect_orderly_end([&] { sway.end(SIGKILL); }, [&] { return sway.log(); });
}

TEST_F(CompositorLoss, KwinEndingEndsTheAgentInOrder) {
  testing::KwinWorld world(testing::KwinWorldOptions{agent.root() / "xdg", false});
  ASSERT_TRUE(world.failure().empty()) << world.failure();
  start_agent(world.socket_path(), "KDE");
  if (HasFatalFailure()) return;
  expect_orderly_end([&] { world.stop_kwin(); }, [&] { return world.log(); });
}

// mutter's loss is seen on the session bus: its RemoteDesktop service leaves it.
TEST_F(CompositorLoss, MutterCrashingEndsTheAgentInOrder) {
  testing::MutterWorld world({"1280x720"}, true, false);
  ASSERT_TRUE(world.started()) << world.why();
  extra_env = [&](testing::ChildOptions& options) {
    for (const auto& [name, value] : world.client_env()) options.env[name] = value;
  };
  start_agent(world.wayland_display(), "GNOME");
  if (HasFatalFailure()) return;
  expect_orderly_end([&] { world.end_mutter(SIGKILL); }, [] { return std::string(); });
}

}  // namespace
}  // namespace halvo::app
