// A running agent updating itself end to end: the built agent, installed as Halvo.app in an install
// folder of the test's directory, finds 0.1.13 on a local HTTPS feed, downloads and stages it, starts
// the helper and quits; the helper swaps the bundles and starts 0.1.13 with "--after-update", which
// writes its health record; the helper then cleans up. The new version's executable is a script
// that stands in for an agent built as 0.1.13 (the test build has one version only) and writes the
// health record as such an agent does.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <signal.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <thread>

#include "agent/updater/install/platform.h"
#include "app/agent_harness.h"
#include "core/crypto.h"
#include "update/build_config.h"
#include "updater/feed_server.h"
#include "updater/install/bundle_kit.h"

namespace halvo::updater::platform {
namespace {

namespace fs = std::filesystem;

// The installed 0.1.12 (the built agent in a signed bundle) and a feed offering `archive` as 0.1.13.
class AgentSelfUpdate : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(halvo::testing::inside_test_keyring());
    agent.write_settings();  // automatic updates are on by default
    fs::create_directories(installed / "Contents/MacOS");
    fs::copy_file(HALVO_BINARY, installed / install::kExecutableInBundle);
    // The program's interface modules lie beside it, as a release lays them out.
    for (const char* module : {"halvo-interface.so", "halvo-web-panels.so"}) {
      fs::copy_file(fs::path(HALVO_BINARY).parent_path() / module, installed / "Contents/MacOS" / module);
    }
    testing::write_text(installed / "Contents/Info.plist", "<plist><dict></dict></plist>\n");
    ASSERT_TRUE(testing::sign_bundle(installed, testing::team_key()));
    fs::create_directories(agent.root() / "feed");
    feed = std::make_unique<testutil::FeedServer>(agent.root() / "feed");
  }

  void offer(const std::string& archive) {
    feed->set(dir + "/stable.json",
              {.body = testing::signed_manifest("0.1.13", 3, feed->base_url(), "Halvo-0.1.13.zip", archive.size(),
                                                core::sha256_hex(core::as_bytes(archive)))});
    feed->set(dir + "/0.1.13/Halvo-0.1.13.zip", {.body = archive});
  }

  // Starts the installed agent and waits for it to quit for the helper and for the helper to finish,
  // while another thread keeps looking for the installed bundle.
  void run_update() {
    std::atomic<bool> done = false;
    std::thread watcher([&] {
      struct stat st {};
      while (!done) {
        if (::lstat(installed.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) ++missing;
        std::this_thread::yield();
      }
    });
    auto options = agent.options({});
    options.argv[0] = (installed / install::kExecutableInBundle).string();
    options.env["HALVO_UPDATE_BASE_URL"] = feed->base_url();
    options.env["HALVO_UPDATE_CA_FILE"] = feed->ca_file().string();
    // The install folder is the user's Applications folder, so the agent does not offer to move.
    options.env["HOME"] = agent.root().string();
    auto child = agent.start_with(options);
    // The first check comes 20 s after the start; then download, staging and the hand-over.
    child->wait(std::chrono::milliseconds(90000));
    finished = testing::eventually(
        [&] {
          // The helper logs the completion, then cleans up: the stage first, the download last.
          return agent.log_text().find("güncelleme tamamlandı version=0.1.13") != std::string::npos &&
                 !fs::exists(installed.parent_path() / kIncomingName) && !fs::exists(updates / "stage") &&
                 !fs::exists(updates / "download");
        },
        std::chrono::seconds(90));
    done = true;
    watcher.join();
    // The agent has quit for the helper (its exit status belongs to the start-up's shutdown).
    EXPECT_FALSE(child->running()) << child->err();
    agent_err = child->err();
  }

  halvo::testing::TestAgent agent;
  const fs::path updates = agent.data_dir() / "updates";
  const fs::path installed = agent.root() / "Applications/Halvo.app";
  const std::string dir = "/updates/desktop/" + std::string(update::build::kPlatform);
  std::unique_ptr<testutil::FeedServer> feed;
  std::atomic<int> missing = 0;
  bool finished = false;
  std::string agent_err;
};

TEST_F(AgentSelfUpdate, InstallsANewerReleaseFromTheFeedAndRestartsIntoIt) {
  const fs::path launches = agent.root() / "launches.log";
  testing::BundleContent content;
  content.body = "echo 0.1.13 \"$@\" >> '" + launches.string() + "'\nprintf 0.1.13 > '" +
                 (updates / "health.json").string() + "'\nsleep 2";
  const fs::path candidate = testing::make_bundle(agent.root() / "candidate", content);
  ASSERT_TRUE(testing::sign_bundle(candidate, testing::team_key()));
  testing::write_zip(agent.root() / "Halvo-0.1.13.zip", testing::entries_of(candidate));
  offer(testing::read_text(agent.root() / "Halvo-0.1.13.zip"));
  run_update();

  ASSERT_TRUE(finished) << agent.log_text() << agent_err;
  EXPECT_EQ(feed->requests(dir + "/0.1.13/Halvo-0.1.13.zip"), 1);
  EXPECT_NE(agent.log_text().find("güncelleme için Halvo yeniden başlatılıyor version=0.1.13"), std::string::npos);
  EXPECT_EQ(testing::read_text(installed / "Contents/Resources/page.html"), "<p>0.1.13</p>\n");
  EXPECT_EQ(testing::read_text(launches), "0.1.13 --background --after-update\n");
  EXPECT_FALSE(fs::exists(installed.parent_path() / kIncomingName));
  EXPECT_FALSE(fs::exists(updates / "stage"));
  EXPECT_FALSE(fs::exists(updates / "download"));
  EXPECT_EQ(load_saved(updates).pending, (Pending{"0.1.13", installed, false}));
  EXPECT_EQ(missing, 0);
}

// The running agent whose executable is `path` (the relaunched new version), or -1.
pid_t running_from(const fs::path& path) {
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::error_code ec;
    if (fs::read_symlink(entry.path() / "exe", ec) == path && !ec) return std::stoi(entry.path().filename().string());
  }
  return -1;
}

// With a real agent built as 0.1.13 by scripts/release with this build tree's test keys
//   scripts/release 0.1.13 --out OUT --feed-key BUILD/test-keys/feed.pem --team-key BUILD/test-keys/team.pem
//       --team TEAMA12345
// and HALVO_NEXT_RELEASE_ARCHIVE naming its Halvo-0.1.13.zip, the new agent itself writes its health
// record and records that it was just updated. Skipped otherwise: the test build has one version.
TEST_F(AgentSelfUpdate, TheNewAgentReportsHealthAndJustUpdated) {
  const char* archive = std::getenv("HALVO_NEXT_RELEASE_ARCHIVE");
  if (archive == nullptr || *archive == '\0') GTEST_SKIP() << "HALVO_NEXT_RELEASE_ARCHIVE names no 0.1.13 release";
  offer(testing::read_text(archive));
  run_update();
  const pid_t next = running_from(installed / install::kExecutableInBundle);
  if (next > 0) {
    ::kill(next, SIGINT);
    testing::eventually([&] { return ::kill(next, 0) != 0; }, std::chrono::seconds(30));
  }

  ASSERT_TRUE(finished) << agent.log_text() << agent_err;
  EXPECT_GT(next, 0);
  EXPECT_NE(testing::read_text(installed / "Contents/Info.plist").find("<string>0.1.13</string>"), std::string::npos);
  EXPECT_EQ(testing::read_text(updates / "health.json"), "0.1.13");
  const Saved saved = load_saved(updates);
  EXPECT_EQ(saved.just_updated, "0.1.13");
  EXPECT_EQ(saved.pending, std::nullopt);
  EXPECT_NE(agent.log_text().find("halvo başladı version=0.1.13"), std::string::npos) << agent.log_text();
  EXPECT_EQ(missing, 0);
}

}  // namespace
}  // namespace halvo::updater::platform
