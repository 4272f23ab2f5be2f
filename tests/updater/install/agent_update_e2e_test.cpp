// A running agent updating itself end to end: the built agent, installed as Halvo.app in an install
// folder of the test's directory, finds 0.1.13 on a local HTTPS feed, downloads and stages it, starts
// the helper and quits; the helper swaps the bundles and starts 0.1.13 with "--after-update", which
// writes its health record; the helper then cleans up. The new version's executable is a script
// that stands in for an agent built as 0.1.13 (the test build has one version only) and writes the
// health record as such an agent does.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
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

template <class Pred>
bool wait_until(Pred done, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

TEST(AgentUpdate, InstallsANewerReleaseFromTheFeedAndRestartsIntoIt) {
  ASSERT_TRUE(halvo::testing::inside_test_keyring());
  halvo::testing::TestAgent agent;
  agent.write_settings();  // automatic updates are on by default
  const fs::path updates = agent.data_dir() / "updates";
  const fs::path launches = agent.root() / "launches.log";

  // The installed 0.1.12: the built agent in a signed bundle.
  const fs::path installed = agent.root() / "Applications/Halvo.app";
  fs::create_directories(installed / "Contents/MacOS");
  fs::copy_file(HALVO_BINARY, installed / kExecutable);
  testing::write_text(installed / "Contents/Info.plist", "<plist><dict></dict></plist>\n");
  ASSERT_TRUE(testing::sign_bundle(installed, testing::team_key()));

  // The 0.1.13 on the feed.
  testing::BundleSpec spec;
  spec.body = "echo 0.1.13 \"$@\" >> '" + launches.string() + "'\nprintf 0.1.13 > '" + (updates / "health.json").string() +
              "'\nsleep 2";
  const fs::path candidate = testing::make_bundle(agent.root() / "candidate", spec);
  ASSERT_TRUE(testing::sign_bundle(candidate, testing::team_key()));
  testing::write_zip(agent.root() / "Halvo-0.1.13.zip", testing::entries_of(candidate));
  const std::string archive = testing::read_text(agent.root() / "Halvo-0.1.13.zip");

  fs::create_directories(agent.root() / "feed");
  testutil::FeedServer feed(agent.root() / "feed");
  const std::string dir = "/updates/desktop/" + std::string(update::build::kPlatform);
  feed.set(dir + "/stable.json", {.body = testing::signed_manifest("0.1.13", 3, feed.base_url(), "Halvo-0.1.13.zip",
                                                                   archive.size(),
                                                                   core::sha256_hex(core::as_bytes(archive)))});
  feed.set(dir + "/0.1.13/Halvo-0.1.13.zip", {.body = archive});

  std::atomic<bool> done = false;
  std::atomic<int> missing = 0;
  std::thread watcher([&] {
    struct stat st {};
    while (!done) {
      if (::lstat(installed.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) ++missing;
      std::this_thread::yield();
    }
  });

  auto options = agent.options({});
  options.argv[0] = (installed / kExecutable).string();
  options.env["HALVO_UPDATE_BASE_URL"] = feed.base_url();
  options.env["HALVO_UPDATE_CA_FILE"] = feed.ca_file().string();
  auto child = agent.start_with(options);
  // The first check comes 20 s after the start; then download, staging and the hand-over.
  child->wait(std::chrono::milliseconds(90000));
  const bool finished = wait_until(
      [&] { return agent.log_text().find("güncelleme tamamlandı version=0.1.13") != std::string::npos; },
      std::chrono::seconds(60));
  done = true;
  watcher.join();

  // The agent has quit for the helper (its exit status belongs to the start-up's shutdown).
  EXPECT_FALSE(child->running()) << child->err();
  ASSERT_TRUE(finished) << agent.log_text();
  EXPECT_EQ(feed.requests(dir + "/0.1.13/Halvo-0.1.13.zip"), 1);
  EXPECT_NE(agent.log_text().find("güncelleme için Halvo yeniden başlatılıyor version=0.1.13"), std::string::npos);
  EXPECT_EQ(testing::read_text(installed / "Contents/Resources/page.html"), "<p>0.1.13</p>\n");
  EXPECT_EQ(testing::read_text(launches), "0.1.13 --background --after-update\n");
  EXPECT_FALSE(fs::exists(installed.parent_path() / kIncomingName));
  EXPECT_FALSE(fs::exists(updates / "stage"));
  EXPECT_FALSE(fs::exists(updates / "download"));
  EXPECT_EQ(load_saved(updates).pending, (Pending{"0.1.13", installed, false}));
  EXPECT_EQ(missing, 0);
}

}  // namespace
}  // namespace halvo::updater::platform
