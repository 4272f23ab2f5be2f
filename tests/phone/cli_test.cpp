/*
 * Runs the command line inside the test process, with string streams for its output, against a
 * local TestServer whose replies come from a scripted agent. Separate commands share nothing but a
 * state file in a temporary folder: pairing writes the token and the certificate's fingerprint
 * there, and later commands read them back. The agent is held by a shared pointer, so that a test
 * can complete it once the server is up and look afterwards at what it recorded.
 */
#include "halvo-phone/cli.h"

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "halvo-phone/state_file.h"
#include "phone/test_server.h"
#include "protocol/envelope.h"
#include "support/temp_dir.h"

namespace halvo::phone::cli {
namespace {

using testing::Reply;
using testing::TestServer;

// Enough of an agent for the command line: pairs on request, accepts the token "token-1" and
// answers volume queries with 0.25.
struct ScriptedAgent {
  std::string fingerprint;
  // Stays empty until a hello arrives, which is how a test can tell that no token was sent.
  std::string seen_token;

  Reply operator()(const std::string& incoming) {
    auto in = protocol::decode(incoming);
    v1::Envelope out;
    out.set_protocol_version(1);
    if (!in) return {};
    if (in->has_pair_request()) {
      v1::Envelope challenge = out;
      challenge.mutable_pair_challenge()->set_code("654321");
      challenge.mutable_pair_challenge()->set_fingerprint(fingerprint);
      v1::Envelope result = out;
      result.mutable_pair_result()->set_token("token-1");
      result.mutable_pair_result()->set_device_name("Desk");
      out.mutable_capabilities()->set_os("macos");
      // The whole exchange goes out in one reply, as if the user had approved at once.
      return Reply{{protocol::encode(challenge), protocol::encode(result), protocol::encode(out)}, false};
    }
    if (in->has_hello()) {
      seen_token = in->hello().token();
      if (seen_token == "token-1") {
        out.mutable_capabilities()->set_os("macos");
      } else {
        out.mutable_protocol_error()->set_code(6);
        out.mutable_protocol_error()->set_message("Saved pairing not found. Pair again.");
      }
      // The second value drops the connection after the reply. It is true only for a refused
      // token, since an accepted one has set the capabilities.
      return Reply{{protocol::encode(out)}, !out.has_capabilities()};
    }
    if (in->has_volume_level()) {
      out.mutable_volume_level()->set_level(0.25f);
      return Reply{{protocol::encode(out)}, false};
    }
    return {};
  }
};

struct Run {
  int status;
  std::string out;
  std::string err;
};

Run run(std::vector<std::string> args) {
  std::ostringstream out, err;
  const int status = cli::run(args, out, err);
  return {status, out.str(), err.str()};
}

TEST(HalvoPhoneCli, PairsKeepsTheTokenAndUsesIt) {
  auto agent = std::make_shared<ScriptedAgent>();
  TestServer server([agent](const std::string& in) { return (*agent)(in); });
  // The fingerprint exists only once the server does, and has to be filled in before the first
  // command connects.
  agent->fingerprint = server.fingerprint();
  halvo::testing::TempDir dir;
  const std::string state = (dir.path() / "state.json").string();
  const std::string address = "127.0.0.1:" + std::to_string(server.port());

  const auto paired = run({"--state", state, "--name", "Bench", "pair", address});
  ASSERT_EQ(paired.status, 0) << paired.err;
  EXPECT_NE(paired.out.find("code: 654321"), std::string::npos);
  EXPECT_EQ(paired.out.find("token-1"), std::string::npos);  // the secret is never printed
  auto kept = load_state(state);
  // The first check is that loading worked, the second that there was a state to load.
  ASSERT_TRUE(kept && *kept);
  EXPECT_EQ((*kept)->token, "token-1");
  EXPECT_EQ((*kept)->fingerprint, server.fingerprint());
  EXPECT_EQ((*kept)->client_name, "Bench");

  const auto hello = run({"--state", state, "hello"});
  ASSERT_EQ(hello.status, 0) << hello.err;
  EXPECT_NE(hello.out.find("\"os\": \"macos\""), std::string::npos);
  // A negative distance starts with a dash and still has to be read as a number, not as an option.
  EXPECT_EQ(run({"--state", state, "move", "-5", "3"}).status, 0);
  const auto volume = run({"--state", state, "volume"});
  EXPECT_EQ(volume.out, "0.25\n");
}

TEST(HalvoPhoneCli, RefusalExitsWithTheAgentsSentence) {
  auto agent = std::make_shared<ScriptedAgent>();
  TestServer server([agent](const std::string& in) { return (*agent)(in); });
  halvo::testing::TempDir dir;
  const auto state = dir.path() / "state.json";
  // The fingerprint is the server's own, so the connection is made and the stale token alone
  // causes the refusal.
  ASSERT_TRUE(save_state(state, PhoneState{"127.0.0.1", server.port(), "id", "", "stale", server.fingerprint()}));
  const auto refused = run({"--state", state.string(), "click", "right"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "Saved pairing not found. Pair again.\n");
}

TEST(HalvoPhoneCli, TokenIsNotSentToAnotherCertificate) {
  auto agent = std::make_shared<ScriptedAgent>();
  TestServer server([agent](const std::string& in) { return (*agent)(in); });
  halvo::testing::TempDir dir;
  const auto state = dir.path() / "state.json";
  // The token is one the agent would accept, so only the fingerprint, 64 times "c", can make the
  // command fail.
  ASSERT_TRUE(save_state(state, PhoneState{"127.0.0.1", server.port(), "id", "", "token-1", std::string(64, 'c')}));
  EXPECT_EQ(run({"--state", state.string(), "hello"}).status, 1);
  EXPECT_TRUE(agent->seen_token.empty());
}

}  // namespace
}  // namespace halvo::phone::cli
