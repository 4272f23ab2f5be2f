#pragma once
// An installed, signed Halvo.app 0.1.12 in an install folder of a temporary directory, the update
// directory beside it, and candidate archives made from bundles of the test's choosing.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>

#include "agent/install/bundle_place.h"
#include "agent/install/code_signing.h"
#include "agent/updater/install/platform.h"
#include "agent/updater/saved.h"
#include "support/temp_dir.h"
#include "updater/install/bundle_kit.h"

namespace halvo::updater::platform {

class InstalledBundle : public ::testing::Test {
 protected:
  void SetUp() override {
    installed = testing::make_bundle(dir.path() / "Applications", {.version = "0.1.12"});
    ASSERT_TRUE(testing::sign_bundle(installed, testing::team_key()));
    installer.executable = installed / install::kExecutableInBundle;
    installer.signing = signing.get();
    installer.self_test_limit = std::chrono::milliseconds(2000);
  }

  // A signed 0.1.13 candidate bundle, changed by `change` after signing, zipped into an archive.
  std::filesystem::path candidate_archive(testing::BundleContent content = {},
                                          const std::function<void(const std::filesystem::path&)>& change = {},
                                          const std::filesystem::path& key = testing::team_key(),
                                          const std::string& team = testing::kTeam) {
    const std::filesystem::path work = dir.path() / ("candidate" + std::to_string(++made));
    const auto bundle = testing::make_bundle(work, content);
    EXPECT_TRUE(testing::sign_bundle(bundle, key, team));
    if (change) change(bundle);
    const auto archive = work / "Halvo.zip";
    testing::write_zip(archive, testing::entries_of(bundle));
    return archive;
  }

  Pending pending(bool open_window = false) { return {"0.1.13", installed, open_window}; }

  // The installed program replaced by `script` (and signed again), with 0.1.13 pending in `updates`
  // under a feed manifest of sequence 5 that offers it: what the helper finds after a download.
  void await_installation(const std::string& script) {
    testing::write_text(installed / install::kExecutableInBundle, script, 0755);
    ASSERT_TRUE(testing::sign_bundle(installed, testing::team_key()));
    Saved saved;
    saved.highest_sequence = 5;
    saved.pending = pending();
    ASSERT_TRUE(save(updates, saved));
    testing::write_manifest(updates / kManifestFile, "0.1.13", 5);
  }

  halvo::testing::TempDir dir;
  std::unique_ptr<install::CodeSigning> signing = install::system_code_signing();
  Installer installer;
  std::filesystem::path installed;
  std::filesystem::path updates = dir.path() / "updates";
  int made = 0;
};

}  // namespace halvo::updater::platform
