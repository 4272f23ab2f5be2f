// The agent built for the update tests, against a feed server of the test's own on 127.0.0.1: the
// agent trusts the server's CA through HALVO_UPDATE_CA_FILE and the feed's signing key because that
// build was linked with it. Each test runs in a keyring session of its own (see CMakeLists.txt).

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <sstream>

#include "agent/updater/saved.h"
#include "core/crypto.h"
#include "core/files.h"
#include "core/version.h"
#include "halvo-phone/client.h"
#include "halvo-phone/flows.h"
#include "support/agent_test.h"
#include "updater/feed.h"
#include "updater/feed_server.h"

namespace halvo::testutil {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using halvo::testing::eventually;

class AgentUpdate : public halvo::testing::AgentTest {
 protected:
  void start(std::vector<std::string> args, const std::string& display = {}) {
    auto options = agent.options(std::move(args), display);
    options.argv[0] = HALVO_UPDATE_TEST_AGENT;
    options.env["HALVO_UPDATE_BASE_URL"] = server.base_url();
    options.env["HALVO_UPDATE_CA_FILE"] = server.ca_file().string();
    for (auto& [name, value] : extra_env) options.env[name] = value;
    started = Clock::now();
    child = agent.start_with(options);
    ASSERT_TRUE(agent.wait_for_starts(*child, 1)) << child->err();
  }

  void publish(const Release& release) {
    server.set(manifest_path(), Route{.body = signed_feed(key, release, server.base_url())});
  }

  std::filesystem::path updates() const { return agent.data_dir() / "updates"; }
  updater::Saved saved() const { return updater::load_saved(updates()); }
  std::string read(const std::string& name) const {
    auto text = core::read_file(updates() / name);
    return text ? *text : std::string();
  }
  int checks() const { return server.requests(manifest_path()); }

  FeedServer server{agent.root()};
  SigningKey key = SigningKey::from_pem(HALVO_TEST_FEED_KEY);
  std::map<std::string, std::optional<std::string>> extra_env;
  Clock::time_point started;
};

TEST_F(AgentUpdate, FirstCheckAfterTwentySecondsAndTheHealthRecordAfterFive) {
  updater::Saved before;
  before.feed_platform = std::string(update::build::kPlatform);
  before.pending = updater::Pending{"99.0.0", "/opt/Halvo.app", false};
  ASSERT_TRUE(updater::save(updates(), before));
  publish(Release{.version = std::string(kVersion)});
  ASSERT_NO_FATAL_FAILURE(start({"--after-update"}));

  // A start still below the pending version: that installation did not take.
  const updater::Saved after_start = saved();
  EXPECT_EQ(after_start.attempt_version, "99.0.0");
  EXPECT_EQ(after_start.last_failure, updater::Failure::Install);
  EXPECT_FALSE(after_start.pending.has_value());

  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(updates() / "health.json"); }, 30s));
  EXPECT_GE(Clock::now() - started, 5s);
  EXPECT_EQ(read("health.json"), kVersion);
  EXPECT_EQ(checks(), 0);

  ASSERT_TRUE(eventually([&] { return checks() == 1; }, 60s)) << agent.log_text();
  EXPECT_GE(Clock::now() - started, 20s);
  const auto headers = server.last_headers(manifest_path());
  EXPECT_NE(std::find(headers.begin(), headers.end(), "User-Agent: Halvo/" + std::string(kVersion)), headers.end());
  ASSERT_TRUE(eventually([&] { return saved().highest_sequence == 1; }, 10s));
  EXPECT_NE(saved().last_check, 0u);
  EXPECT_EQ(read("manifest.json"), signed_feed(key, Release{.version = std::string(kVersion)}, server.base_url()));

  child->signal(SIGTERM);
  EXPECT_EQ(child->wait(halvo::testing::kExitLimit), 0);
  EXPECT_EQ(child->err(), "");
}

TEST_F(AgentUpdate, MandatoryUpdateEndsTheSessionAndRefusesPhones) {
  agent.write_paired({{"phone-a", "Phone A", "token-of-phone-a"}});
  publish(Release{.version = "99.0.0", .minimum_version = "99.0.0"});
  halvo::testing::VirtualDisplay display(agent.root() / "xvfb");
  ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";
  ASSERT_NO_FATAL_FAILURE(start({}, display.name()));

  auto phone_a = phone::connect("127.0.0.1", agent.port());
  ASSERT_TRUE(phone_a) << phone_a.error().message();
  ASSERT_TRUE(phone::hello(*phone_a, {"phone-a", "Phone A"}, "token-of-phone-a")) << "hello refused";
  // The session is cancelled as "connections-disabled"; the connection, which looks at the lock
  // first, tells the phone why with the update-required refusal.
  auto end = phone::await_reply(*phone_a, {v1::Envelope::kSessionEnd}, 60s);
  ASSERT_FALSE(end);
  const bool told =
      (end.error().refusal && end.error().refusal->code() == 8u) || end.error().end_reason == "connections-disabled";
  EXPECT_TRUE(told) << end.error().message();
  EXPECT_NE(agent.log_text().find("zorunlu güncelleme kilidi değişti required=true"), std::string::npos);

  // While the lock holds no phone gets in at all.
  auto again = phone::connect("127.0.0.1", agent.port());
  if (again) {
    auto refused = phone::hello(*again, {"phone-a", "Phone A"}, "token-of-phone-a");
    ASSERT_FALSE(refused);
    if (refused.error().refusal) {
      EXPECT_EQ(refused.error().refusal->code(), 8u);
    }
  }
}

TEST_F(AgentUpdate, WhenTheStateCannotBeSavedNoHelperStarts) {
  const std::string body(5'000, 'h');
  Release release{.version = "99.0.0", .size = body.size(), .sha256 = core::sha256_hex(core::as_bytes(body))};
  server.set(artifact_path_of(release), Route{.body = body});
  publish(release);
  // A directory where state.json belongs: no record can be renamed into its place.
  std::filesystem::create_directories(updates() / "state.json" / "blocker");
  ASSERT_NO_FATAL_FAILURE(start({}));

  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(updates() / "staged"); }, 60s)) << agent.log_text();
  ASSERT_TRUE(eventually(
      [&] {
        return agent.log_text().find(
                   "güncelleme denemesi başarısız; mevcut sürüm korunuyor failure=disk "
                   "version=99.0.0") != std::string::npos;
      },
      10s))
      << agent.log_text();
  EXPECT_FALSE(std::filesystem::exists(updates() / "helper-started"));
  EXPECT_TRUE(child->running());
}

std::uint64_t resident_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stoull(line.substr(6));
  }
  return 0;
}

TEST_F(AgentUpdate, ALargeArtifactIsStreamedToDiskAndHandedOver) {
  constexpr std::uint64_t kSize = 200ull << 20;
  Release release{.version = "99.0.0", .file = "Halvo-99.0.0.zip", .size = kSize, .sha256 = generated_sha256(kSize)};
  server.set(artifact_path_of(release), Route{.generated_size = kSize});
  publish(release);
  // AddressSanitizer keeps every freed block resident for a while (256 MiB by default), which would
  // count the transfer's short-lived buffers as growth; without it what stays is what the agent holds.
  const char* asan = std::getenv("ASAN_OPTIONS");
  extra_env["ASAN_OPTIONS"] =
      std::string(asan != nullptr && *asan != '\0' ? std::string(asan) + ":" : "") + "quarantine_size_mb=0";
  ASSERT_NO_FATAL_FAILURE(start({}));

  ASSERT_TRUE(eventually([&] { return checks() == 1; }, 60s)) << agent.log_text();
  const std::uint64_t baseline = resident_kib(child->pid());
  std::uint64_t peak = baseline;
  Clock::time_point first_byte{};
  const bool staged = eventually(
      [&] {
        peak = std::max(peak, resident_kib(child->pid()));
        if (first_byte == Clock::time_point{} && server.requests(artifact_path_of(release)) > 0)
          first_byte = Clock::now();
        return std::filesystem::exists(updates() / "staged");
      },
      300s);
  ASSERT_TRUE(staged) << agent.log_text();
  const double seconds = std::chrono::duration<double>(Clock::now() - first_byte).count();
  std::cout << "[ measured ] 200 MiB artifact over loopback HTTPS in " << seconds << " s (" << 200.0 / seconds
            << " MiB/s); resident memory " << baseline / 1024 << " MiB before, peak +" << (peak - baseline) / 1024.0
            << " MiB\n";
  EXPECT_LT(peak - baseline, 8u * 1024);
  EXPECT_EQ(read("staged"), "99.0.0 Halvo-99.0.0.zip 100");
  EXPECT_EQ(std::filesystem::file_size(updates() / "download" / "Halvo-99.0.0.zip"), kSize);

  // Handed over: the helper started, the record says what is being installed, and the agent quits.
  EXPECT_EQ(child->wait(halvo::testing::kExitLimit), 0) << child->err();
  EXPECT_TRUE(std::filesystem::exists(updates() / "helper-started"));
  ASSERT_TRUE(saved().pending.has_value());
  EXPECT_EQ(saved().pending->version, "99.0.0");
}

}  // namespace
}  // namespace halvo::testutil
