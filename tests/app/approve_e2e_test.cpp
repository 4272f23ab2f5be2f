// `halvo approve` against the agent run without its interface, as scripts/run starts it without a
// display: the phone's request is answered from a terminal, yes or no, over the agent's own socket.

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <sstream>

#include "agent/settings/settings.h"
#include "core/process.h"
#include "halvo-phone/client.h"
#include "halvo-phone/flows.h"
#include "input/x11_test_display.h"
#include "support/agent_test.h"
#include "support/files.h"

namespace halvo::app {
namespace {

using testing::read_text;

using namespace std::chrono_literals;
using testing::eventually;

// On scripts/run's own Xvfb, which nobody sees: the agent runs without its interface but can send input.
class ApproveFromTerminal : public testing::AgentOnDisplayTest {
 protected:
  void SetUp() override {
    AgentOnDisplayTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    auto options = agent.options({}, display->name());
    options.env["HALVO_APPROVE_FROM_TERMINAL"] = "1";
    start_agent_with(options);
  }

  // `halvo approve` in the agent's environment with `typed` on its standard input.
  core::RunResult approve(const std::string& typed) {
    std::vector<std::string> argv{"env"};
    for (const auto& [name, value] : agent.options({}).env) {
      if (value) argv.push_back(name + "=" + *value);
    }
    argv.insert(argv.end(), {"sh", "-c", "printf '" + typed + "' | \"$0\" approve", HALVO_BINARY});
    core::RunOptions options;
    options.limit = 30s;
    return core::run_program(argv, options);
  }

  std::future<PairingOutcome> pair_in_background() {
    return start_pairing(
        phone::Phone{"phone-term", "Terminal phone 📱"},
        [this](const v1::PairChallenge& challenge) {
          challenged = true;
          code.set_value(challenge.code());
        },
        [this](phone::Client&, const PairingOutcome& paired) {
          if (!paired && !challenged) code.set_value("");
        });
  }

  std::promise<std::string> code;
  std::atomic<bool> challenged{false};
};

TEST_F(ApproveFromTerminal, NothingWaitingSaysSo) {
  const auto result = approve("y\\n");
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.output, "No connection request is waiting for an answer.\n");
}

TEST_F(ApproveFromTerminal, YesPairsThePhone) {
  auto pairing = pair_in_background();
  const std::string shown = code.get_future().get();
  if (shown.size() != 6u) {
    auto failed = pairing.get();
    FAIL() << (failed ? "paired" : failed.error().message()) << agent.log_text();
  }
  core::RunResult result;
  // The request reaches the prompt a moment after the phone sees its challenge.
  ASSERT_TRUE(eventually([&] { return (result = approve("y\\n")).exit_status == 0; }, 10s)) << result.output;
  EXPECT_NE(result.output.find("«Terminal phone 📱» wants to connect. Code: " + shown.substr(0, 3) + " " +
                               shown.substr(3)),
            std::string::npos)
      << result.output;
  EXPECT_NE(result.output.find("Approved."), std::string::npos);
  auto paired = pairing.get();
  ASSERT_TRUE(paired) << paired.error().message();
  EXPECT_FALSE(paired->token.empty());
  // One answer: the request is gone.
  EXPECT_EQ(approve("n\\n").output, "No connection request is waiting for an answer.\n");
}

TEST_F(ApproveFromTerminal, NoDeclinesAndCountsTowardTheLockOut) {
  auto pairing = pair_in_background();
  (void)code.get_future().get();
  core::RunResult result;
  ASSERT_TRUE(eventually([&] { return (result = approve("n\\n")).exit_status == 0; }, 10s)) << result.output;
  EXPECT_NE(result.output.find("Declined."), std::string::npos) << result.output;
  EXPECT_FALSE(pairing.get());
  EXPECT_TRUE(eventually(
      [&] { return read_text(agent.data_dir() / "pairing-limits.json").find("phone-term") != std::string::npos; }, 5s))
      << "the refusal was not counted";
}

}  // namespace
}  // namespace halvo::app
