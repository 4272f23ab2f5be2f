// The real helper process (the built agent started with "--update-helper") installing a staged
// update into an install folder of a temporary directory, and rolling back a new version that exits
// at once. The bundles' executables are small scripts: the installed one hands "--update-helper" to
// the built agent and otherwise records how it was started; the new one records its start and, when
// healthy, writes its health record as a freshly updated agent does.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "agent/updater/install/platform.h"
#include "core/process.h"
#include "updater/install/platform_fixture.h"

namespace halvo::updater::platform {
namespace {

namespace fs = std::filesystem;

class HelperProcess : public InstalledBundle {
 protected:
  void SetUp() override {
    InstalledBundle::SetUp();
    ::setenv("XDG_DATA_HOME", (dir.path() / "data").c_str(), 1);
    ::unsetenv("HALVO_UPDATE_BASE_URL");
    updates = dir.path() / "data/com.Halvo.Halvo/updates";
    testing::write_text(installed / kExecutable,
                        "#!/bin/sh\nif [ \"$1\" = --update-helper ]; then exec '" HALVO_BINARY "' \"$@\"; fi\n"
                        "if [ \"$1\" = --update-self-test ]; then echo 0.1.12; exit 0; fi\n"
                        "echo 0.1.12 \"$@\" >> '" + launches().string() + "'\n",
                        0755);
    ASSERT_TRUE(testing::sign_bundle(installed, testing::team_key()));
    Saved saved;
    saved.highest_sequence = 5;
    saved.pending = pending();
    ASSERT_TRUE(save(updates, saved));
    testing::write_manifest(updates / kManifestFile, "0.1.13", 5);
  }

  void stage_new(const std::string& then) {
    testing::BundleContent content;
    content.body = "echo 0.1.13 \"$@\" >> '" + launches().string() + "'\n" + then;
    ASSERT_TRUE(stage(installer, updates, candidate_archive(content), "0.1.13"));
  }

  // Runs the helper to its end while another thread keeps looking for the installed bundle.
  core::RunResult run_helper() {
    std::atomic<bool> done = false;
    std::thread watcher([&] {
      struct stat st {};
      while (!done) {
        if (::lstat(installed.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) ++missing;
        ++looks;
      }
    });
    auto result = core::run_program({(installed / kExecutable).string(), "--update-helper"},
                                    {core::Capture::None, std::chrono::milliseconds(120000)});
    done = true;
    watcher.join();
    return result;
  }

  std::string launched(std::size_t lines) {
    std::string text;
    for (int i = 0; i < 500; ++i) {
      text = testing::read_text(launches());
      if (static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) >= lines) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return text;
  }

  fs::path launches() { return dir.path() / "launches.log"; }
  std::string log() { return testing::read_text(dir.path() / "data/com.Halvo.Halvo/halvo.log"); }
  std::string installed_version() { return testing::read_text(installed / "Contents/Resources/page.html"); }

  std::atomic<int> missing = 0;
  std::atomic<long> looks = 0;
};

TEST_F(HelperProcess, InstallsTheNewVersionAndLeavesItRunning) {
  stage_new("printf 0.1.13 > '" + (updates / kHealthFile).string() + "'; sleep 2");
  const auto result = run_helper();
  ASSERT_EQ(result.exit_status, 0) << log();
  EXPECT_EQ(installed_version(), "<p>0.1.13</p>\n");
  EXPECT_EQ(launched(1), "0.1.13 --background --after-update\n");
  EXPECT_FALSE(fs::exists(installed.parent_path() / kIncomingName));
  EXPECT_FALSE(fs::exists(updates / "stage"));
  EXPECT_NE(log().find("güncelleme yardımcısı başladı version=0.1.13"), std::string::npos) << log();
  EXPECT_NE(log().find("güncelleme tamamlandı version=0.1.13"), std::string::npos) << log();
  EXPECT_EQ(missing, 0) << "after " << looks << " looks";
}

TEST_F(HelperProcess, RollsBackANewVersionThatExitsAtOnce) {
  stage_new("exit 0");
  const auto result = run_helper();
  ASSERT_EQ(result.exit_status, 0) << log();
  EXPECT_EQ(installed_version(), "<p>0.1.12</p>\n");
  EXPECT_EQ(launched(2), "0.1.13 --background --after-update\n0.1.12 --background\n");
  const Saved saved = load_saved(updates);
  EXPECT_EQ(saved.failures, 1u);
  EXPECT_EQ(saved.last_failure, Failure::Install);
  EXPECT_NE(log().find("yeni sürüm sağlıklı başlamadı; önceki sürüme dönülüyor version=0.1.13"), std::string::npos)
      << log();
  EXPECT_EQ(missing, 0) << "after " << looks << " looks";
}

TEST_F(HelperProcess, EndsWithStatusOneWithoutAPendingUpdate) {
  ASSERT_TRUE(save(updates, Saved{}));
  const auto result = run_helper();
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_NE(log().find("güncelleme yardımcısı durdu error=no pending update"), std::string::npos) << log();
}

}  // namespace
}  // namespace halvo::updater::platform
