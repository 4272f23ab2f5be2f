// The Linux stand-ins of the relocation on real files and processes: the Trash, the exchange,
// removable media, starting a copy and the reopen request.

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <regex>

#include "agent/relocation/linux/freedesktop_trash.h"
#include "agent/relocation/linux/linux_platform.h"
#include "agent/relocation/linux/removable_media.h"
#include "agent/reopen/reopen_request.h"
#include "agent/state/interface_flags.h"
#include "app/child_process.h"
#include "fakes/recording_dialogs.h"
#include "install/bundle_fixture.h"
#include "support/temp_dir.h"

namespace halvo::relocation {
namespace {

using testing::make_bundle;
using testing::read_text;

// The variable counts only when it holds an absolute path; a relative one is treated as if it were
// not set.
TEST(FreedesktopTrash, FolderFollowsXdgDataHome) {
  EXPECT_EQ(trash_dir(std::string("/x/data"), "/home/u"), "/x/data/Trash");
  EXPECT_EQ(trash_dir(std::string("relative"), "/home/u"), "/home/u/.local/share/Trash");
  EXPECT_EQ(trash_dir(std::nullopt, "/home/u"), "/home/u/.local/share/Trash");
}

TEST(FreedesktopTrash, RecordHoldsTheEscapedPathAndTheLocalTime) {
  const auto record = trash_info("/home/u/My Apps/50%/Halvo.app", std::chrono::system_clock::now());
  // A space becomes %20 and the percent sign itself %25, while slashes stay. A pattern is used
  // because the date depends on the clock and the time zone.
  EXPECT_TRUE(std::regex_match(record, std::regex("\\[Trash Info\\]\nPath=/home/u/My%20Apps/50%25/Halvo.app\n"
                                                  "DeletionDate=\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\n")))
      << record;
}

TEST(FreedesktopTrash, MovesByRenameUnderTheFirstFreeName) {
  halvo::testing::TempDir temp;
  const auto trash = temp.path() / "Trash";
  // Three bundles with the same file name in different folders, so they compete for one name in
  // the Trash.
  for (const char* name : {"a/Halvo.app", "b/Halvo.app", "c/Halvo.app"}) make_bundle(temp.path() / name, "1.0.0");
  EXPECT_TRUE(move_to_trash(temp.path() / "a/Halvo.app", trash, std::chrono::system_clock::now()));
  EXPECT_TRUE(move_to_trash(temp.path() / "b/Halvo.app", trash, std::chrono::system_clock::now()));
  EXPECT_TRUE(fs::exists(trash / "files/Halvo.app/Contents/Info.plist"));
  // The number goes before the extension, so the second bundle keeps its .app ending.
  EXPECT_TRUE(fs::exists(trash / "files/Halvo 2.app/Contents/Info.plist"));
  EXPECT_NE(read_text(trash / "info/Halvo 2.app.trashinfo").find("Path=" + (temp.path() / "b/Halvo.app").string()),
            std::string::npos);
  EXPECT_FALSE(fs::exists(temp.path() / "a/Halvo.app"));

  // A record left without its file still reserves the name.
  testing::write_text(trash / "info/Halvo 3.app.trashinfo", "");
  EXPECT_TRUE(move_to_trash(temp.path() / "c/Halvo.app", trash, std::chrono::system_clock::now()));
  // 2 is taken by a file and 3 by the lone record, so the third bundle ends up as 4.
  EXPECT_TRUE(fs::exists(trash / "files/Halvo 4.app"));
}

// A rename cannot cross file systems. The move has to fail then, leave the bundle where it is and
// leave no record behind.
TEST(FreedesktopTrash, AnotherFileSystemIsNeverCopied) {
  struct stat shm {
  }, tmp{};
  halvo::testing::TempDir temp;
  // Differing device numbers show that the two folders are on separate file systems. The order
  // matters: st_dev is read only after both stat calls have succeeded.
  if (::stat("/dev/shm", &shm) != 0 || ::stat(temp.path().c_str(), &tmp) != 0 || shm.st_dev == tmp.st_dev ||
      ::access("/dev/shm", W_OK) != 0) {
    GTEST_SKIP() << "no second writable file system";
  }
  // The process id keeps runs at the same time apart, since this path is shared by the whole
  // machine.
  const fs::path bundle = "/dev/shm/halvo-trash-test-" + std::to_string(::getpid()) + ".app";
  make_bundle(bundle, "1.0.0");
  EXPECT_FALSE(move_to_trash(bundle, temp.path() / "Trash", std::chrono::system_clock::now()));
  EXPECT_TRUE(fs::exists(bundle / "Contents/Info.plist"));
  // is_empty throws for a missing path, so this also needs the info folder to have been made
  // before the move failed.
  EXPECT_TRUE(fs::is_empty(temp.path() / "Trash/info"));
  // The bundle lies outside the temporary folder, so it has to be removed by hand.
  fs::remove_all(bundle);
}

TEST(LinuxRelocation, ExchangeSwapsTwoBundlesInOneStep) {
  halvo::testing::TempDir temp;
  make_bundle(temp.path() / "new.app", "2.0.0");
  make_bundle(temp.path() / "Halvo.app", "1.0.0");
  EXPECT_TRUE(exchange_paths(temp.path() / "new.app", temp.path() / "Halvo.app"));
  // The version in each list tells which bundle now sits under which name: 2.0.0 has moved to
  // Halvo.app and 1.0.0 to new.app.
  EXPECT_NE(read_text(temp.path() / "Halvo.app/Contents/Info.plist").find("2.0.0"), std::string::npos);
  EXPECT_NE(read_text(temp.path() / "new.app/Contents/Info.plist").find("1.0.0"), std::string::npos);
  EXPECT_FALSE(exchange_paths(temp.path() / "missing.app", temp.path() / "Halvo.app"));
}

TEST(LinuxRelocation, CopyKeepsLinksAndModes) {
  halvo::testing::TempDir temp;
  const auto bundle = temp.path() / "Halvo.app";
  make_bundle(bundle, "1.0.0");
  // The target is relative. A copy that followed the link would make a folder here, and one that
  // resolved it would point back into the source bundle.
  fs::create_directory_symlink("MacOS", bundle / "Contents/Programs");
  // Mode 0440 has no write bit for the owner, unlike a newly created file, so a copy that did not
  // carry modes over would show.
  fs::permissions(bundle / "Contents/Info.plist", fs::perms::owner_read | fs::perms::group_read);
  auto platform = linux_platform({temp.path(), std::nullopt, "user", {}, std::make_unique<fakes::RecordingDialogs>()});

  ASSERT_TRUE(platform->copy_bundle(bundle, temp.path() / "copy.app"));

  EXPECT_TRUE(fs::is_symlink(temp.path() / "copy.app/Contents/Programs"));
  EXPECT_EQ(fs::read_symlink(temp.path() / "copy.app/Contents/Programs"), "MacOS");
  // Covers an executable, the read-only file and a folder, comparing each with its source and not
  // with fixed modes.
  for (const char* file : {"Contents/MacOS/halvo", "Contents/Info.plist", "Contents"}) {
    SCOPED_TRACE(file);
    EXPECT_EQ(fs::status(temp.path() / "copy.app" / file).permissions(), fs::status(bundle / file).permissions());
  }
  EXPECT_FALSE(platform->copy_bundle(bundle, temp.path() / "copy.app")) << "never over an existing copy";
}

TEST(LinuxRelocation, NewInstanceStartsDetachedWithMovedFrom) {
  halvo::testing::TempDir temp;
  const auto bundle = temp.path() / "Applications/Halvo.app";
  const auto record = temp.path() / "started";
  make_bundle(bundle, "1.0.0");
  // The bundle's program is replaced by a script that writes its arguments and then its process
  // group to a .part file. The final rename makes the record appear only once it is complete, so
  // the test cannot read half of it.
  testing::write_text(bundle / "Contents/MacOS/halvo",
                      "#!/bin/sh\necho \"$@\" > '" + record.string() + ".part'\nps -o pgid= -p $$ >> '" +
                          record.string() + ".part'\nmv '" + record.string() + ".part' '" + record.string() + "'\n");
  auto platform = linux_platform({temp.path(), std::nullopt, "user", {}, std::make_unique<fakes::RecordingDialogs>()});

  ASSERT_TRUE(platform->open(bundle, true, temp.path() / "Downloads/Halvo.app"));

  // The new instance is detached and gives no handle to wait on, so the test polls for its record
  // for up to 30 seconds.
  ASSERT_TRUE(halvo::testing::eventually([&] { return fs::exists(record); }, std::chrono::seconds(30)));
  const auto text = read_text(record);
  EXPECT_EQ(text.substr(0, text.find('\n')), "--moved-from " + (temp.path() / "Downloads/Halvo.app").string());
  // The second line is the group as printed by ps, which may pad it with spaces; stol skips them.
  // Sharing the test's group would mean that a signal sent to that group reached the new instance
  // too.
  EXPECT_NE(std::stol(text.substr(text.find('\n') + 1)), static_cast<long>(::getpgrp()))
      << "a process group of its own";
}

TEST(LinuxRelocation, UnknownSignatureCheckNeverHolds) {
  halvo::testing::TempDir temp;
  make_bundle(temp.path() / "Halvo.app", "1.0.0");
  auto platform = linux_platform({temp.path(), std::nullopt, "user", {}, std::make_unique<fakes::RecordingDialogs>()});
  // The two answers lean in different directions: the signature is not confirmed, yet the bundle
  // is not reported as quarantined either.
  EXPECT_FALSE(platform->signature_holds(temp.path() / "Halvo.app"));
  EXPECT_FALSE(platform->quarantined(temp.path() / "Halvo.app"));
}

// Opening the installed copy while it runs is a reopen request, which the running agent takes.
TEST(ReopenRequest, RunningAgentTakesItAndSetsTheFlag) {
  halvo::testing::TempDir temp;
  auto platform = linux_platform({temp.path(), std::nullopt, "user", {}, std::make_unique<fakes::RecordingDialogs>()});
  EXPECT_FALSE(reopen::request(temp.path())) << "nobody listens";
  // With false as the second argument no new process is asked for, so without a listener the open
  // fails just as the plain request does.
  EXPECT_FALSE(platform->open(temp.path() / "Halvo.app", false, std::nullopt));

  // Declared outside the block so that the flags outlive the listener that sets them.
  state::InterfaceFlags flags;
  {
    auto listener = reopen::listen(temp.path(), flags);
    ASSERT_TRUE(listener);
    EXPECT_TRUE(platform->open(temp.path() / "Halvo.app", false, std::nullopt));
    EXPECT_TRUE(flags.REOPEN_REQUESTED.load());
    // The flag is already set and not reset in between; a further request is still accepted.
    EXPECT_TRUE(reopen::request(temp.path()));
  }
  // Leaving the block destroyed the listener, which removes its socket file, so the next request
  // fails as it did at the start.
  EXPECT_FALSE(fs::exists(temp.path() / reopen::kSocketName));
  EXPECT_FALSE(reopen::request(temp.path()));
}

}  // namespace
}  // namespace halvo::relocation
