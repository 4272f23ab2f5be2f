// The real helper process (the built agent started with "--update-helper") installing a staged
// update into an install folder of a temporary directory, and rolling back a new version that exits
// at once. The bundles' executables are small scripts: the installed one hands "--update-helper" to
// the built agent and otherwise records how it was started; the new one records its start and, when
// healthy, writes its health record as a freshly updated agent does.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "agent/app/instance_lock.h"
#include "agent/settings/settings.h"
#include "agent/trust/identity.h"
#include "agent/trust/pair_store.h"
#include "agent/updater/install/platform.h"
#include "core/process.h"
#include "fakes/memory_credential_store.h"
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
    ASSERT_NO_FATAL_FAILURE(await_installation("#!/bin/sh\nif [ \"$1\" = --update-helper ]; then exec '" HALVO_BINARY
                                               "' \"$@\"; fi\n"
                                               "if [ \"$1\" = --update-self-test ]; then echo 0.1.12; exit 0; fi\n"
                                               "echo 0.1.12 \"$@\" >> '" +
                                               launches().string() + "'\n"));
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
    auto result = core::run_program({(installed / install::kExecutableInBundle).string(), "--update-helper"},
                                    {core::Capture::None, std::chrono::milliseconds(120000)});
    done = true;
    watcher.join();
    return result;
  }

  // The launch log once it holds `lines` lines; the relaunched agent is not waited for.
  std::string launched(std::size_t lines) { return testing::read_lines(launches(), lines, std::chrono::seconds(10)); }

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

// Another user of the computer: the commands run with ids of their own (the tests run as root).
std::vector<std::string> as_other_user(std::vector<std::string> argv) {
  std::vector<std::string> full = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
  full.insert(full.end(), argv.begin(), argv.end());
  return full;
}

// True once `holder` keeps the lock on `file`, false once it has ended without it.
bool holds_lock(pid_t holder, const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  for (int i = 0; i < 500; ++i) {
    int status = 0;
    if (::waitpid(holder, &status, WNOHANG) == holder) break;
    if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      ::close(fd);
      return true;
    }
    if (fd >= 0) ::flock(fd, LOCK_UN);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (fd >= 0) ::close(fd);
  return false;
}

// A read-only descriptor is enough for flock: a user who can open the lock file keeps the helper
// waiting until it gives up with "Halvo is already running.". The folder starts as loose as an
// earlier version left it; the agent's start closes it.
TEST_F(HelperProcess, AnotherUserCanNeitherReadTheRecordsNorHoldUpTheHandOver) {
  if (::geteuid() != 0) GTEST_SKIP() << "acting as another user needs root";
  const fs::path data = dir.path() / "data/com.Halvo.Halvo";
  for (const fs::path& open : {dir.path(), dir.path() / "data", data}) fs::permissions(open, fs::perms(0755));
  ASSERT_TRUE(app::lock_instance(data, std::chrono::milliseconds(0)));
  trust::PairStore paired(data / "paired.json");
  ASSERT_TRUE(paired.remember("phone-1", "Telefon", trust::PairStore::random_token()));
  fakes::MemoryCredentialStore credentials;
  ASSERT_TRUE(trust::Identity::open(data, credentials, std::string("test")));
  ASSERT_TRUE(settings::Settings{}.save(data));

  auto holder =
      core::start_in_new_group(as_other_user({"flock", "-x", (data / "halvo.lock").string(), "sleep", "120"}));
  ASSERT_TRUE(holder) << holder.error().full_text();
  const bool held = holds_lock(*holder, data / "halvo.lock");
  stage_new("printf 0.1.13 > '" + (updates / kHealthFile).string() + "'; sleep 2");
  const auto result = held ? core::RunResult{} : run_helper();
  ::kill(-*holder, SIGKILL);
  ::waitpid(*holder, nullptr, 0);
  EXPECT_FALSE(held);
  EXPECT_EQ(result.exit_status, 0) << log();
  EXPECT_EQ(installed_version(), "<p>0.1.13</p>\n");

  for (const char* name :
       {"halvo.lock", "halvo.log", "identity.json", "paired.json", "settings.json", "updates/state.json"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(fs::exists(data / name));
    const auto read = core::run_program(as_other_user({"cat", (data / name).string()}),
                                        {core::Capture::Stdout, std::chrono::milliseconds(10000)});
    EXPECT_TRUE(read.started);
    EXPECT_NE(read.exit_status, 0);
    EXPECT_EQ(read.output, "");
  }
}

}  // namespace
}  // namespace halvo::updater::platform
