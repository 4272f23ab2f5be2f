// The built `halvo` program, started as a user would start it.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdlib>
#include <regex>
#include <sstream>
#include <thread>

#include "agent/app/instance_lock.h"
#include "agent/app/ready_file.h"
#include "agent/settings/settings.h"
#include "app/agent_harness.h"
#include "core/version.h"
#include "support/files.h"

namespace halvo::app {
namespace {

using namespace std::chrono_literals;
using testing::Child;
using testing::kExitLimit;

class HalvoProgram : public ::testing::Test {
 protected:
  void SetUp() override { agent.write_settings(); }

  // Agents that get as far as their identity need the test keyring.
  static bool can_start_agents() { return testing::inside_test_keyring(); }

  // Probing takes the lock only when nobody holds it, so probe only while an agent should hold it.
  bool lock_is_held() {
    auto probe = lock_instance(agent.data_dir(), 0ms);
    return !probe && probe.error().is(core::ErrorKind::AlreadyRunning);
  }

  // Starts an agent that shows its dialogs on `display` (the harness keeps them away otherwise) and
  // waits until a window of it is visible there.
  std::unique_ptr<Child> start_showing_a_dialog(const testing::VirtualDisplay& display) {
    auto options = agent.options({}, display.name());
    options.env["GDK_BACKEND"] = "x11";
    auto child = agent.start_with(options);
    const std::string visible = "DISPLAY=" + display.name() + " xdotool search --onlyvisible --name . >/dev/null 2>&1";
    EXPECT_TRUE(testing::eventually([&] { return std::system(visible.c_str()) == 0; }, testing::kStartLimit))
        << child->err();
    return child;
  }

  testing::TestAgent agent;
};

TEST_F(HalvoProgram, UpdateSelfTestPrintsTheVersion) {
  auto child = agent.start({"--update-self-test"});
  EXPECT_EQ(child->wait(kExitLimit), 0);
  EXPECT_EQ(child->out(), std::string(kVersion) + "\n");
  EXPECT_EQ(std::string(kVersion), "0.1.12");
}

TEST_F(HalvoProgram, UpdateHelperFailsQuietlyWhileItIsNotPartOfTheBuild) {
  auto child = agent.start({"--update-helper"});
  EXPECT_EQ(child->wait(kExitLimit), 1);
  EXPECT_EQ(child->err(), "");
}

TEST_F(HalvoProgram, RunsUntilInterruptedAndLogsItsStart) {
  if (!can_start_agents()) GTEST_SKIP() << "needs scripts/services/keyring";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int signal_number;
  } cases[] = {
      {"SIGINT", {}, SIGINT},
      {"SIGTERM", {"--background"}, SIGTERM},
      {"update helper as the second argument", {"--background", "--update-helper"}, SIGTERM},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto child = agent.start(c.args);
    const std::size_t before = agent.starts_logged();
    ASSERT_TRUE(agent.wait_for_starts(*child, before + 1)) << child->err();
    EXPECT_TRUE(lock_is_held());
    child->signal(c.signal_number);
    EXPECT_EQ(child->wait(kExitLimit), 0) << child->err();
    EXPECT_EQ(child->err(), "");
  }
  // Every start of the same data directory keeps its identity, so the fingerprint never changes.
  const std::regex line(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z  INFO halvo: halvo başladı version=)" +
                        std::string(kVersion) + " port=" + std::to_string(agent.port()) +
                        " fingerprint=([0-9a-f]{64})$");
  std::istringstream log(agent.log_text());
  std::vector<std::string> fingerprints;
  std::smatch match;
  for (std::string l; std::getline(log, l);) {
    if (std::regex_match(l, match, line)) fingerprints.push_back(match[1]);
  }
  ASSERT_EQ(fingerprints.size(), 3u) << agent.log_text();
  EXPECT_EQ(fingerprints[0], fingerprints[1]);
  EXPECT_EQ(fingerprints[0], fingerprints[2]);
}

// Scripts find a serving agent by its ready file rather than by a sentence of its log: the port, the
// fingerprint the log names and the process, in a file of the user's own that goes with the agent.
TEST_F(HalvoProgram, WritesItsReadyFileWhileItServesAndRemovesItAtTheEnd) {
  if (!can_start_agents()) GTEST_SKIP() << "needs scripts/services/keyring";
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  ASSERT_NE(runtime, nullptr);
  const std::filesystem::path path = std::filesystem::path(runtime) / "halvo" / "ready";
  auto child = agent.start({});
  ASSERT_TRUE(agent.wait_for_starts(*child, 1)) << child->err();
  ASSERT_TRUE(testing::eventually([&] { return std::filesystem::exists(path); }, testing::kStartLimit));
  std::smatch match;
  const std::string log = agent.log_text();
  ASSERT_TRUE(std::regex_search(log, match, std::regex(" halvo başladı .*fingerprint=([0-9a-f]{64})"))) << log;
  EXPECT_EQ(testing::read_text(path), ready_text(agent.port(), match[1].str(), child->pid()));
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  child->signal(SIGTERM);
  EXPECT_EQ(child->wait(kExitLimit), 0) << child->err();
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(HalvoProgram, SecondStartIsRefusedAtOnce) {
  if (!can_start_agents()) GTEST_SKIP() << "needs scripts/services/keyring";
  auto first = agent.start({});
  ASSERT_TRUE(agent.wait_for_starts(*first, 1)) << first->err();

  auto second = agent.start({});
  EXPECT_EQ(second->wait(kExitLimit), 1);
  // The sentence comes first; a sanitizer build may report after it.
  EXPECT_EQ(second->err().rfind("Halvo is already running.\n", 0), 0u) << second->err();
  EXPECT_TRUE(first->running());

  first->signal(SIGTERM);
  EXPECT_EQ(first->wait(kExitLimit), 0);
}

TEST_F(HalvoProgram, StartAfterAnUpdateWaitsForThePreviousOneToExit) {
  if (!can_start_agents()) GTEST_SKIP() << "needs scripts/services/keyring";
  auto old_agent = agent.start({});
  ASSERT_TRUE(agent.wait_for_starts(*old_agent, 1)) << old_agent->err();

  auto new_agent = agent.start({"--after-update"});
  std::this_thread::sleep_for(1s);
  ASSERT_TRUE(new_agent->running()) << "gave up instead of waiting: " << new_agent->err();
  EXPECT_EQ(agent.starts_logged(), 1u);

  old_agent->signal(SIGTERM);
  EXPECT_EQ(old_agent->wait(kExitLimit), 0);
  ASSERT_TRUE(agent.wait_for_starts(*new_agent, 2)) << new_agent->err();
  EXPECT_TRUE(lock_is_held());

  new_agent->signal(SIGTERM);
  EXPECT_EQ(new_agent->wait(kExitLimit), 0) << new_agent->err();
}

// The second start shows its refusal in a dialog on the display; a stop signal while the dialog waits
// ends it as dismissing the dialog would.
TEST_F(HalvoProgram, AStopSignalEndsAStartUpDialogAsDismissingItWould) {
  if (!can_start_agents()) GTEST_SKIP() << "needs scripts/services/keyring";
  auto first = agent.start({});
  ASSERT_TRUE(agent.wait_for_starts(*first, 1)) << first->err();
  testing::VirtualDisplay display(agent.root() / "xvfb");
  ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";

  auto second = start_showing_a_dialog(display);
  ASSERT_TRUE(second->running());
  second->signal(SIGTERM);
  EXPECT_EQ(second->wait(10s), 1) << "still waiting for the dialog after the stop signal";
  // The sentence comes first; a sanitizer build may report after it.
  EXPECT_EQ(second->err().rfind("Halvo is already running.\n", 0), 0u) << second->err();

  first->signal(SIGTERM);
  EXPECT_EQ(first->wait(kExitLimit), 0);
}

// The keychain notice before the first start waits for the user; a stop signal ends the start-up
// quietly, as choosing Quit does, and the notice is still unseen the next time.
TEST_F(HalvoProgram, AStopSignalEndsTheKeychainNoticeAsQuitWould) {
  if (!can_start_agents()) GTEST_SKIP() << "needs scripts/services/keyring";
  auto settings = settings::Settings::load(agent.data_dir());
  settings.keychain_notice_seen = false;
  ASSERT_TRUE(settings.save(agent.data_dir()));
  testing::VirtualDisplay display(agent.root() / "xvfb");
  ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";

  auto child = start_showing_a_dialog(display);
  ASSERT_TRUE(child->running());
  child->signal(SIGINT);
  EXPECT_EQ(child->wait(10s), 0) << "still waiting for the notice after the stop signal";
  EXPECT_EQ(child->err().find("Halvo"), std::string::npos) << child->err();
  EXPECT_EQ(agent.starts_logged(), 0u);
  EXPECT_FALSE(settings::Settings::load(agent.data_dir()).keychain_notice_seen);
}

// Root passes any permission check, so the agent runs without that power here; see ChildOptions.
TEST_F(HalvoProgram, DataDirectoryThatCannotBeCreatedGivesTheAccessDeniedSentence) {
  const auto locked = agent.root() / "locked";
  std::filesystem::create_directories(locked);
  std::filesystem::permissions(locked, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec |
                                           std::filesystem::perms::group_read | std::filesystem::perms::group_exec |
                                           std::filesystem::perms::others_read | std::filesystem::perms::others_exec);
  if (!testing::permission_denial_works(locked)) GTEST_SKIP() << "this environment cannot deny a directory";

  auto o = agent.options({});
  o.env["XDG_DATA_HOME"] = (locked / "xdg").string();
  o.without_dac_override = true;
  auto child = agent.start_with(o);
  EXPECT_EQ(child->wait(kExitLimit), 1);
  EXPECT_EQ(child->err(), "Access was denied for Halvo. Check app and folder permissions and try again.\n");
}

}  // namespace
}  // namespace halvo::app
