// The built `halvo` program, started as a user would start it.

#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>

#include "app/child_process.h"
#include "agent/app/instance_lock.h"
#include "app/temp_dir.h"
#include "core/version.h"

namespace halvo::app {
namespace {

using namespace std::chrono_literals;
using testing::Child;
using testing::ChildOptions;

// Generous limits for a loaded machine; none of them is a speed requirement.
constexpr auto START_LIMIT = 30s;
constexpr auto EXIT_LIMIT = 30s;

class HalvoProgram : public ::testing::Test {
 protected:
  std::filesystem::path data_dir() const { return temp.path() / "xdg" / "com.Halvo.Halvo"; }

  ChildOptions options(std::vector<std::string> args) const {
    ChildOptions o;
    o.argv = {HALVO_BINARY};
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    o.env = {{"XDG_DATA_HOME", (temp.path() / "xdg").string()},
             {"HALVO_LANGUAGE", "en"},
             {"HALVO_NO_TRAY", ""},
             {"HALVO_LOG", std::nullopt},
             {"DISPLAY", std::nullopt},
             {"WAYLAND_DISPLAY", std::nullopt}};
    return o;
  }

  std::unique_ptr<Child> start(std::vector<std::string> args) {
    return std::make_unique<Child>(options(std::move(args)), temp.path() / ("child" + std::to_string(++children_)));
  }

  std::string log_text() const {
    std::ifstream in(data_dir() / "halvo.log", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  // The agent logs its start once it holds the lock and is about to serve.
  std::size_t starts_logged() const {
    const std::string log = log_text();
    std::size_t n = 0;
    for (auto pos = log.find(" halvo başladı"); pos != std::string::npos; pos = log.find(" halvo başladı", pos + 1)) ++n;
    return n;
  }

  bool wait_for_starts(Child& child, std::size_t count) {
    return testing::eventually([&] { return starts_logged() >= count || !child.running(); }, START_LIMIT) &&
           child.running();
  }

  // Probing takes the lock only when nobody holds it, so probe only while an agent should hold it.
  bool lock_is_held() {
    auto probe = lock_instance(data_dir(), 0ms);
    return !probe && probe.error().is(core::ErrorKind::AlreadyRunning);
  }

  testing::TempDir temp;

 private:
  int children_ = 0;
};

TEST_F(HalvoProgram, UpdateSelfTestPrintsTheVersion) {
  auto child = start({"--update-self-test"});
  EXPECT_EQ(child->wait(EXIT_LIMIT), 0);
  EXPECT_EQ(child->out(), std::string(VERSION) + "\n");
  EXPECT_EQ(std::string(VERSION), "0.1.12");
}

TEST_F(HalvoProgram, UpdateHelperFailsQuietlyWhileItIsNotPartOfTheBuild) {
  auto child = start({"--update-helper"});
  EXPECT_EQ(child->wait(EXIT_LIMIT), 1);
  EXPECT_EQ(child->err(), "");
}

TEST_F(HalvoProgram, RunsUntilInterruptedAndLogsItsStart) {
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
    auto agent = start(c.args);
    const std::size_t before = starts_logged();
    ASSERT_TRUE(wait_for_starts(*agent, before + 1)) << agent->err();
    EXPECT_TRUE(lock_is_held());
    agent->signal(c.signal_number);
    EXPECT_EQ(agent->wait(EXIT_LIMIT), 0) << agent->err();
    EXPECT_EQ(agent->err(), "");
  }
  const std::regex line(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z  INFO halvo: halvo başladı version=)" +
                        std::string(VERSION) + "$");
  std::istringstream log(log_text());
  std::size_t matching = 0;
  for (std::string l; std::getline(log, l);) matching += std::regex_match(l, line) ? 1 : 0;
  EXPECT_EQ(matching, 3u) << log_text();
}

TEST_F(HalvoProgram, SecondStartIsRefusedAtOnce) {
  auto first = start({});
  ASSERT_TRUE(wait_for_starts(*first, 1)) << first->err();

  auto second = start({});
  EXPECT_EQ(second->wait(EXIT_LIMIT), 1);
  EXPECT_EQ(second->err(), "Halvo is already running.\n");
  EXPECT_TRUE(first->running());

  first->signal(SIGTERM);
  EXPECT_EQ(first->wait(EXIT_LIMIT), 0);
}

TEST_F(HalvoProgram, StartAfterAnUpdateWaitsForThePreviousOneToExit) {
  auto old_agent = start({});
  ASSERT_TRUE(wait_for_starts(*old_agent, 1)) << old_agent->err();

  auto new_agent = start({"--after-update"});
  std::this_thread::sleep_for(1s);
  ASSERT_TRUE(new_agent->running()) << "gave up instead of waiting: " << new_agent->err();
  EXPECT_EQ(starts_logged(), 1u);

  old_agent->signal(SIGTERM);
  EXPECT_EQ(old_agent->wait(EXIT_LIMIT), 0);
  ASSERT_TRUE(wait_for_starts(*new_agent, 2)) << new_agent->err();
  EXPECT_TRUE(lock_is_held());

  new_agent->signal(SIGTERM);
  EXPECT_EQ(new_agent->wait(EXIT_LIMIT), 0) << new_agent->err();
}

// Root passes any permission check, so the agent runs without that power here; see ChildOptions.
TEST_F(HalvoProgram, DataDirectoryThatCannotBeCreatedGivesTheAccessDeniedSentence) {
  const auto locked = temp.path() / "locked";
  std::filesystem::create_directories(locked);
  std::filesystem::permissions(locked, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec |
                                           std::filesystem::perms::group_read | std::filesystem::perms::group_exec |
                                           std::filesystem::perms::others_read | std::filesystem::perms::others_exec);
  if (!testing::permission_denial_works(locked)) GTEST_SKIP() << "this environment cannot deny a directory";

  auto o = options({});
  o.env["XDG_DATA_HOME"] = (locked / "xdg").string();
  o.without_dac_override = true;
  Child agent(o, temp.path() / "denied");
  EXPECT_EQ(agent.wait(EXIT_LIMIT), 1);
  EXPECT_EQ(agent.err(), "Access was denied for Halvo. Check app and folder permissions and try again.\n");
}

}  // namespace
}  // namespace halvo::app
