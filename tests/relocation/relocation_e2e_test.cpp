// The relocation with the built program: a copy in ~/Downloads moves itself into the user's
// Applications folder and starts the moved copy, which waits for the lock and then trashes the old
// one; a second start hands over to a running installed copy, which brings its window up. Bundles
// are real (the built program, an Info.plist, a signature made with the test team key) in a
// temporary HOME, and the system-wide Applications folder is a temporary path.

#include <dirent.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "agent/app/instance_lock.h"
#include "agent/install/code_signing.h"
#include "agent/relocation/linux/linux_platform.h"
#include "agent/relocation/linux/signature_adapter.h"
#include "agent/relocation/relocation.h"
#include "app/agent_harness.h"
#include "core/process.h"
#include "core/version.h"
#include "fakes/recording_dialogs.h"
#include "install/bundle_fixture.h"

namespace halvo::relocation {
namespace {

using halvo::testing::Child;
using halvo::testing::eventually;
using halvo::testing::kExitLimit;
using halvo::testing::kStartLimit;
using halvo::testing::TestAgent;

constexpr const char* kReopenLine = "halvo::reopen: ana pencereyi açma isteği alındı";

bool sign(const fs::path& bundle, const fs::path& key = HALVO_TEST_TEAM_KEY) {
  halvo::testing::ChildOptions options;
  options.argv = {HALVO_MANIFEST_TOOL, "sign-bundle", "--key", key.string(), "--team", "TESTTEAM01", bundle.string()};
  const fs::path output = bundle.parent_path().parent_path() / "signing";
  fs::create_directories(output);
  Child tool(options, output);
  return tool.wait(kExitLimit) == 0;
}

// A signed bundle of the built program, as a release would be.
void make_release(const fs::path& bundle) {
  testing::make_bundle(bundle, std::string(kVersion), std::string(install::signing_identifier()), HALVO_BINARY);
  ASSERT_TRUE(sign(bundle));
  ASSERT_TRUE(bundle_signature_holds(bundle));
}

// The process running `program`, found through /proc (it was started detached, not as our child).
pid_t process_running(const fs::path& program) {
  DIR* proc = ::opendir("/proc");
  pid_t found = -1;
  while (dirent* entry = proc != nullptr ? ::readdir(proc) : nullptr) {
    std::error_code e;
    const auto exe = fs::read_symlink(fs::path("/proc") / entry->d_name / "exe", e);
    if (!e && exe == program) found = static_cast<pid_t>(std::atol(entry->d_name));
  }
  if (proc != nullptr) ::closedir(proc);
  return found;
}

// The command line of the launcher entry's Exec key, when the entry exists.
std::optional<std::string> launcher_exec(const fs::path& data_home) {
  const std::string text = testing::read_text(data_home / "applications/com.Halvo.Halvo.desktop");
  const auto at = text.find("\nExec=");
  if (at == std::string::npos) return std::nullopt;
  const auto end = text.find('\n', at + 1);
  return text.substr(at + 6, end - at - 6);
}

std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) ++n;
  return n;
}

class RelocationE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!halvo::testing::inside_test_keyring()) GTEST_SKIP() << "needs the test keyring session";
    agent.write_settings();
    fs::create_directories(home / "Downloads");
  }

  // The program's environment, with this test's HOME.
  halvo::testing::ChildOptions options_for(const fs::path& program) {
    auto options = agent.options({});
    options.argv[0] = program.string();
    options.env["HOME"] = home.string();
    return options;
  }

  TestAgent agent;
  fs::path home = agent.root() / "home";
  fs::path downloaded = home / "Downloads" / "Halvo.app";
  fs::path installed_copy = home / "Applications" / "Halvo.app";
  fs::path trash = agent.root() / "xdg" / "Trash";
  fs::path data_home = agent.root() / "xdg";
};

TEST_F(RelocationE2eTest, MovedCopyTakesTheLockAndTrashesTheOldOne) {
  make_release(downloaded);
  testing::write_text(trash / "files/Halvo.app/x", "");
  testing::write_text(trash / "files/Halvo 2.app/x", "");
  testing::write_text(trash / "info/Halvo 2.app.trashinfo", "");
  // The moved copy is started by this process and inherits its environment.
  for (const auto& [name, value] : options_for(HALVO_BINARY).env) {
    if (value) ::setenv(name.c_str(), value->c_str(), 1);
    if (!value) ::unsetenv(name.c_str());
  }
  ::setenv("HOME", home.c_str(), 1);

  // This process plays the copy in ~/Downloads: it holds the lock while it moves itself.
  auto lock = app::lock_instance(agent.data_dir(), std::chrono::milliseconds(0));
  ASSERT_TRUE(lock);
  Context context{downloaded,
                  home,
                  agent.root() / "root/Applications",
                  {},
                  std::string(kVersion),
                  std::string(install::signing_identifier()),
                  static_cast<long>(::getpid())};
  auto dialogs = std::make_unique<fakes::RecordingDialogs>();
  dialogs->answers = {0};
  auto platform = linux_platform(
      {agent.data_dir(), (agent.root() / "xdg").string(), "nobody", bundle_signature_holds, std::move(dialogs)});

  EXPECT_TRUE(ensure_installed(*platform, context)) << "this copy ends with status 0";
  ASSERT_TRUE(bundle_signature_holds(installed_copy));
  ASSERT_TRUE(eventually([&] { return process_running(installed_copy / "Contents/MacOS/halvo") > 0; }, kStartLimit));
  const pid_t moved = process_running(installed_copy / "Contents/MacOS/halvo");
  EXPECT_TRUE(fs::exists(downloaded)) << "the old copy stays while this one runs";

  lock->release();  // this copy ends
  EXPECT_TRUE(eventually([&] { return agent.starts_logged() == 1; }, kStartLimit)) << agent.log_text();
  EXPECT_TRUE(eventually([&] { return fs::exists(trash / "files/Halvo 3.app"); }, kStartLimit)) << agent.log_text();
  EXPECT_FALSE(fs::exists(downloaded));
  EXPECT_NE(testing::read_text(trash / "info/Halvo 3.app.trashinfo").find("Path=" + downloaded.string() + "\n"),
            std::string::npos);

  // The moved copy put itself in the desktop's application list, with its icons.
  const fs::path program = installed_copy / "Contents/MacOS/halvo";
  EXPECT_EQ(launcher_exec(data_home), program.string());
  for (const char* icon :
       {"hicolor/48x48/apps/com.Halvo.Halvo.png", "hicolor/256x256/apps/com.Halvo.Halvo.png",
        "hicolor/scalable/apps/com.Halvo.Halvo.svg", "hicolor/symbolic/apps/com.Halvo.Halvo-symbolic.svg"}) {
    EXPECT_TRUE(fs::is_regular_file(data_home / "icons" / icon)) << icon;
  }
  // Opening the entry while the agent runs brings its window forward.
  const auto before = count(agent.log_text(), kReopenLine);
  auto launched = agent.start_with(options_for(*launcher_exec(data_home)));
  EXPECT_EQ(launched->wait(kExitLimit), 0) << launched->err();
  EXPECT_TRUE(eventually([&] { return count(agent.log_text(), kReopenLine) > before; }, kStartLimit))
      << agent.log_text();

  ::kill(moved, SIGTERM);
  EXPECT_TRUE(eventually([&] { return process_running(installed_copy / "Contents/MacOS/halvo") < 0; }, kExitLimit));
}

TEST_F(RelocationE2eTest, SecondStartHandsOverToTheRunningInstalledCopy) {
  make_release(installed_copy);
  make_release(downloaded);
  // An entry another copy left, as after an update or a move by hand: the installed copy that starts
  // puts its own command there.
  testing::write_text(data_home / "applications/com.Halvo.Halvo.desktop", "[Desktop Entry]\nExec=/elsewhere/halvo\n");
  auto running = agent.start_with(options_for(installed_copy / "Contents/MacOS/halvo"));
  ASSERT_TRUE(agent.wait_for_starts(*running, 1)) << agent.log_text() << running->err();
  EXPECT_EQ(launcher_exec(data_home), (installed_copy / "Contents/MacOS/halvo").string());

  auto second = agent.start_with(options_for(downloaded / "Contents/MacOS/halvo"));
  EXPECT_EQ(second->wait(kExitLimit), 0) << second->err();
  EXPECT_EQ(second->err(), "");
  EXPECT_TRUE(eventually([&] { return count(agent.log_text(), kReopenLine) >= 1; }, kStartLimit)) << agent.log_text();
  EXPECT_TRUE(running->running());

  // A start that is no bundle still asks for the window, then reports the running agent.
  const auto before = count(agent.log_text(), kReopenLine);
  auto plain = agent.start({});
  EXPECT_EQ(plain->wait(kExitLimit), 1);
  EXPECT_NE(plain->err().find("Halvo is already running."), std::string::npos) << plain->err();
  EXPECT_GT(count(agent.log_text(), kReopenLine), before);

  running->signal(SIGTERM);
  EXPECT_EQ(running->wait(kExitLimit), 0);
}

TEST_F(RelocationE2eTest, WithoutADisplayTheOfferIsDeclinedAndNothingChanges) {
  make_release(downloaded);
  const auto before = testing::snapshot(agent.root());
  auto start = agent.start_with(options_for(downloaded / "Contents/MacOS/halvo"));
  EXPECT_EQ(start->wait(kExitLimit), 0);
  EXPECT_NE(start->err().find("without a display it cannot ask to move itself; nothing was changed"), std::string::npos)
      << start->err();
  auto after = testing::snapshot(agent.root());
  EXPECT_FALSE(fs::exists(data_home / "applications")) << "a copy outside Applications adds no launcher entry";
  // The start's own traces: its output files, the log, the lock file.
  std::erase_if(after, [](const auto& entry) {
    return entry.first.rfind("child", 0) == 0 || entry.first.find("halvo.l") != std::string::npos;
  });
  EXPECT_EQ(after, before);
}

TEST_F(RelocationE2eTest, ChangedFileBreaksTheSignature) {
  const auto bundle = agent.root() / "small/Halvo.app";
  testing::make_bundle(bundle, "1.0.0", std::string(install::signing_identifier()));
  ASSERT_TRUE(sign(bundle));
  EXPECT_TRUE(bundle_signature_holds(bundle));
  testing::write_text(bundle / "Contents/MacOS/halvo", "#!/bin/sh\necho changed\n");
  EXPECT_FALSE(bundle_signature_holds(bundle));
}

// Anyone can sign a bundle consistently with a key of their own: a copy so signed is no release, and
// neither the hand-over to an installed copy nor a move takes it for one.
TEST_F(RelocationE2eTest, SignatureByAKeyTheBuildDoesNotTrustDoesNotHold) {
  const auto bundle = agent.root() / "small/Halvo.app";
  testing::make_bundle(bundle, "1.0.0", std::string(install::signing_identifier()));
  const fs::path key = agent.root() / "own.pem";
  ASSERT_TRUE(core::run_program({"openssl", "genpkey", "-algorithm", "ed25519", "-out", key.string()},
                                {core::Capture::None, std::chrono::milliseconds(10000)})
                  .succeeded());
  ASSERT_TRUE(sign(bundle, key));
  EXPECT_TRUE(install::system_code_signing()->verify(bundle, std::nullopt)) << "the signature itself is intact";
  EXPECT_FALSE(bundle_signature_holds(bundle));
  ASSERT_TRUE(sign(bundle));
  EXPECT_TRUE(bundle_signature_holds(bundle));
}

}  // namespace
}  // namespace halvo::relocation
