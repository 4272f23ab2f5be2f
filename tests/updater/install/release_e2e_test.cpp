// scripts/release with the test build's agent and signing tool: the feed it writes verifies as the
// agent verifies it, and its archive stages as an update of an installed bundle of the same team.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "agent/updater/install/archive.h"

#include "core/crypto.h"
#include "core/process.h"
#include "update/build_config.h"
#include "update/verify.h"
#include "updater/install/platform_fixture.h"

namespace halvo::updater::platform {
namespace {

namespace fs = std::filesystem;

class Release : public InstalledBundle {
 protected:
  core::RunResult release(const std::string& version) {
    return core::run_program({HALVO_RELEASE_SCRIPT, version, "--out", out.string(), "--feed-key",
                              testing::feed_key().string(), "--team-key", testing::team_key().string(), "--team",
                              testing::kTeam, "--sequence", "7", "--notes-en", "Faster pointer", "--binary",
                              HALVO_BINARY, "--tool", HALVO_MANIFEST_BINARY},
                             {core::Capture::Stderr, std::chrono::milliseconds(300000)});
  }
  fs::path out = dir.path() / "feed";
  fs::path feed = out / "updates/desktop" / std::string(update::build::kPlatform);
};

TEST_F(Release, WritesASignedFeedWhoseArchiveStages) {
  const auto result = release("0.1.12");
  ASSERT_EQ(result.exit_status, 0) << result.output;
  const std::string envelope = testing::read_text(feed / "stable.json");
  const auto manifest = update::verify_for_platform(envelope, update::kTrustedKeys, 0, false, update::build::kPlatform);
  ASSERT_TRUE(manifest) << manifest.error().text();
  EXPECT_EQ(manifest->version, "0.1.12");
  EXPECT_EQ(manifest->sequence, 7u);
  EXPECT_EQ(manifest->notes.en, "Faster pointer");
  const auto& artifact = manifest->artifacts.at(std::string(update::build::kPlatform));
  const fs::path archive = feed / "0.1.12/Halvo-0.1.12.zip";
  EXPECT_TRUE(artifact.url.ends_with("/0.1.12/Halvo-0.1.12.zip"));
  const std::string bytes = testing::read_text(archive);
  EXPECT_EQ(artifact.size, bytes.size());
  EXPECT_EQ(artifact.sha256, core::sha256_hex(core::as_bytes(bytes)));

  installer.self_test_limit = std::chrono::milliseconds(30000);
  EXPECT_TRUE(stage(installer, updates, archive, "0.1.12"));
  EXPECT_EQ(std::distance(fs::directory_iterator(updates / "stage"), fs::directory_iterator()), 1);
  // The interface and Wayland modules travel with the program, under the bundle's signature.
  int modules_staged = 0;
  for (const auto& entry : fs::recursive_directory_iterator(updates / "stage")) {
    const auto name = entry.path().filename();
    if (name == "halvo-interface.so" || name == "halvo-web-panels.so" || name == "halvo-wayland.so") ++modules_staged;
  }
  EXPECT_EQ(modules_staged, 3);
}

// A publisher's umask of 000 must not ship a program that any user may rewrite.
TEST_F(Release, FixesTheModesWhateverTheUmask) {
  const mode_t old = ::umask(0);
  const auto result = release("0.1.12");
  ::umask(old);
  ASSERT_EQ(result.exit_status, 0) << result.output;
  const fs::path unpacked = dir.path() / "unpacked";
  fs::create_directories(unpacked);
  // With no umask of its own, extraction shows the modes as the archive holds them.
  ::umask(0);
  const auto extracted = extract_zip(feed / "0.1.12/Halvo-0.1.12.zip", unpacked);
  ::umask(old);
  ASSERT_TRUE(extracted) << extracted.error().full_text();
  for (const auto& entry : fs::recursive_directory_iterator(unpacked)) {
    if (entry.is_symlink()) continue;
    const bool program = entry.path().filename() == "halvo" && entry.path().parent_path().filename() == "MacOS";
    const unsigned expected = entry.is_directory() || program ? 0755 : 0644;
    EXPECT_EQ(static_cast<unsigned>(fs::symlink_status(entry.path()).permissions()), expected) << entry.path();
  }
  for (const fs::path& published : {feed / "stable.json", feed / "0.1.12/Halvo-0.1.12.zip"}) {
    EXPECT_EQ(static_cast<unsigned>(fs::status(published).permissions()), 0644u) << published;
  }
}

TEST_F(Release, RefusesAnAgentThatReportsAnotherVersion) {
  const auto result = release("0.1.13");
  EXPECT_EQ(result.exit_status, 2);
  EXPECT_NE(result.output.find("reports version 0.1.12"), std::string::npos) << result.output;
  EXPECT_FALSE(fs::exists(feed / "stable.json"));
}

}  // namespace
}  // namespace halvo::updater::platform
