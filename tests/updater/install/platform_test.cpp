// The installation steps on real bundles: where a copy may update itself, what a candidate must be
// to be staged, the swap that never leaves the install folder without a bundle, and the starts.

#include "agent/updater/install/platform.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "agent/updater/install/tree.h"
#include "updater/install/platform_fixture.h"

namespace halvo::updater::platform {
namespace {

namespace fs = std::filesystem;
using testing::ZipEntry;

// The outcome of `preflight` run by a user who is not root, as the exit status of a child process.
update::Manifest manifest_of(const std::string& version) {
  // Leaves every field but the version at its default, which is enough for the calls of apply
  // below.
  update::Manifest manifest;
  manifest.version = version;
  return manifest;
}

// Meant for the child of a death test, because the process cannot take its old ids back. The
// status is 0 for success, 99 when the ids could not be changed, and otherwise 10 plus the
// failure's number, which keeps a failure numbered 0 apart from success.
int preflight_as_nobody(const Installer& installer) {
  // The group ids go first: once the root user id is given up, the process may no longer change
  // them.
  if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) return 99;
  const auto result = preflight(installer);
  return result ? 0 : 10 + static_cast<int>(result.error());
}

// The layout itself is install::bundle_of_executable's, tested with it.
TEST_F(InstalledBundle, AppPathIsTheBundleAroundTheExecutableOrADevelopmentBuild) {
  EXPECT_EQ(app_path(installer.executable), installed);
  // /proc/self/exe leads to the test program, which does not lie inside a bundle.
  EXPECT_EQ(app_path(fs::read_symlink("/proc/self/exe")), failed(Failure::DevelopmentBuild));
}

// Only a copy below /usr (not /usr/local, which is the administrator's) is the package manager's; a bundle anywhere else updates itself.
TEST(PackageManager, OwnsTheCopiesBelowUsrOnly) {
  const struct {
    const char* path;
    bool owned;
  } cases[] = {
      {"/usr/lib/halvo/halvo", true},
      {"/usr/bin/halvo", true},
      {"/usr/local/lib/halvo/halvo", false},
      {"/usr", false},
      {"/usrx/lib/halvo/halvo", false},
      {"/opt/Halvo.app/Contents/MacOS/halvo", false},
      {"/home/ayse/Applications/Halvo.app/Contents/MacOS/halvo", false},
      {"/home/ayse/usr/lib/halvo/halvo", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // The match is by whole path components: "/usrx" merely begins with the same characters, and
    // "/home/ayse/usr" has the component in the wrong place. "/usr" itself is not below /usr.
    EXPECT_EQ(installed_by_package_manager(c.path), c.owned);
    Installer installer;
    installer.executable = c.path;
    // The platform object has to give the same answer from the installer's executable alone; no
    // file needs to exist at the path.
    EXPECT_EQ(LinuxPlatform(installer).managed_by_package_manager(), c.owned);
  }
}

TEST_F(InstalledBundle, PreflightPassesForASignedBundleInAWritableFolder) {
  EXPECT_TRUE(preflight(installer));
  // The bundle is still the only entry, so checking that the folder can be written leaves nothing
  // behind in it.
  EXPECT_EQ(std::distance(fs::directory_iterator(installed.parent_path()), fs::directory_iterator()), 1);
}

TEST_F(InstalledBundle, PreflightCallsABuildTreeOrUnsignedCopyADevelopmentBuild) {
  Installer build_tree = installer;
  build_tree.executable = fs::read_symlink("/proc/self/exe");
  EXPECT_EQ(preflight(build_tree), failed(Failure::DevelopmentBuild));
  // The path still has the layout of a bundle, so this reaches the signature check, unlike the
  // build tree above.
  fs::remove_all(installed / "Contents/_CodeSignature");
  EXPECT_EQ(preflight(installer), failed(Failure::DevelopmentBuild));
}

TEST_F(InstalledBundle, PreflightSendsATranslocatedCopyToApplications) {
  const auto moved = dir.path() / "private/var/folders/AppTranslocation/X1";
  fs::create_directories(moved);
  // Renaming keeps the files and their signature as they were, so only the location differs from
  // the copy that passes.
  fs::rename(installed, moved / "Halvo.app");
  installer.executable = moved / "Halvo.app" / install::kExecutableInBundle;
  EXPECT_EQ(preflight(installer), failed(Failure::MoveToApplications));
}

TEST_F(InstalledBundle, PreflightRefusesAFolderTheUserCannotWrite) {
  // Others may pass through the temporary directory but not list or change it. Without the execute
  // bits, the child could not reach the bundle at all, and the test would not be about writing.
  fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  // EXPECT_EXIT runs the statement in a child process, so the dropped ids do not affect later
  // tests. The test itself must run with the right to change ids, otherwise the child ends with
  // 99.
  EXPECT_EXIT(std::exit(preflight_as_nobody(installer)), ::testing::ExitedWithCode(10 + int(Failure::ReadOnlyLocation)),
              "");
}

// The medium is a folder where the desktop mounts one for the user who runs the copy (nobody).
TEST_F(InstalledBundle, PreflightSendsAReadOnlyCopyOnRemovableMediaToApplications) {
  const fs::path users_media = "/media/nobody";
  std::error_code ec;
  // True only if the directory was created here; the removal at the end uses this to spare a
  // folder that already existed.
  const bool made_users_media = fs::create_directories(users_media, ec);
  std::string pattern = (users_media / "halvo-test-XXXXXX").string();
  // mkdtemp replaces the X characters in the string itself, so the real path can be read from
  // `pattern` only after this call.
  if (ec || ::mkdtemp(pattern.data()) == nullptr) {
    GTEST_SKIP() << "/media cannot be written by this user, so no copy can be placed there";
  }
  const fs::path media = pattern;
  fs::permissions(media, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  // copy_symlinks keeps a link in the bundle a link instead of copying what it points to.
  fs::copy(installed, media / "Halvo.app", fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  installer.executable = media / "Halvo.app" / install::kExecutableInBundle;
  // The folder is as closed to this user as in the test before, but its place under /media changes
  // the answer from ReadOnlyLocation to MoveToApplications.
  EXPECT_EXIT(std::exit(preflight_as_nobody(installer)),
              ::testing::ExitedWithCode(10 + int(Failure::MoveToApplications)), "");
  fs::remove_all(made_users_media ? users_media : media);
}

TEST_F(InstalledBundle, StagesAGoodCandidate) {
  EXPECT_TRUE(stage(installer, updates, candidate_archive(), "0.1.13"));
  EXPECT_TRUE(fs::is_directory(updates / "stage/Halvo.app"));
  // A second stage starts from an empty directory.
  EXPECT_TRUE(stage(installer, updates, candidate_archive(), "0.1.13"));
}

TEST_F(InstalledBundle, StageRefusesEveryBadCandidateWithItsFailure) {
  const auto untrusted = testing::untrusted_key(dir.path());
  // The archive is a function, so each one is built only when its case runs.
  struct Case {
    const char* what;
    std::function<fs::path()> archive;
    Failure failure;
  };
  // Shares the counter `made` with candidate_archive, so each crafted archive gets a name of its
  // own.
  const auto zip = [this](std::vector<ZipEntry> entries) {
    const auto path = dir.path() / ("crafted" + std::to_string(++made) + ".zip");
    testing::write_zip(path, entries);
    return path;
  };
  const Case cases[] = {
      {"second top-level entry",
       [&] {
         // candidate_archive returns the zip, and its bundle lies in the same folder. The extra
         // entry is added to the list of entries, so the bundle and its signature stay intact.
         const auto path = candidate_archive();
         auto entries = testing::entries_of(path.parent_path() / "Halvo.app");
         entries.push_back({"README", ZipEntry::Type::File, "x"});
         return zip(entries);
       },
       Failure::Verification},
      {"link named Halvo.app",
       [&] {
         // The name is the expected one, but a link stands where the bundle directory should be.
         return zip({{"Halvo.app", ZipEntry::Type::Link, "."}});
       },
       Failure::Verification},
      {"path escaping the stage",
       [&] {
         // From updates/stage the two parent steps lead through stage to updates, so the file
         // would land at updates/x.
         return zip({{"Halvo.app/../../x", ZipEntry::Type::File, "x"}});
       },
       Failure::Verification},
      {"one changed byte",
       [&] {
         // The change runs after signing. The page was "<p>0.1.13</p>" and a newline; the newline
         // becomes "!", so the length stays the same and only a check of the contents can notice.
         return candidate_archive({}, [](const fs::path& b) {
           testing::write_text(b / "Contents/Resources/page.html", "<p>0.1.13</p>!");
         });
       },
       Failure::Verification},
      {"extra file",
       [&] { return candidate_archive({}, [](const fs::path& b) { testing::write_text(b / "Contents/extra", ""); }); },
       Failure::Verification},
      {"missing file",
       [&] { return candidate_archive({}, [](const fs::path& b) { fs::remove(b / "Contents/Info.plist"); }); },
       Failure::Verification},
      {"other team", [&] { return candidate_archive({}, {}, testing::team_key(), "OTHER12345"); },
       Failure::Verification},
      {"untrusted key", [&] { return candidate_archive({}, {}, untrusted); }, Failure::Verification},
      {"another version", [&] { return candidate_archive({.version = "0.1.14"}); }, Failure::Install},
      {"failing self-test", [&] { return candidate_archive({.self_test = "echo 0.1.13; exit 3"}); }, Failure::Install},
      {"hanging self-test", [&] { return candidate_archive({.self_test = "exec sleep 30"}); }, Failure::Install},
  };
  // The hanging self-test would otherwise use up the fixture's limit of two seconds.
  installer.self_test_limit = std::chrono::milliseconds(500);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The last three cases are properly signed, so they pass verification and fail later with
    // Install, on the version or the self-test.
    EXPECT_EQ(stage(installer, updates, c.archive(), "0.1.13"), failed(c.failure));
    // A refusal also removes the stage directory, so nothing from one case can influence the next.
    EXPECT_FALSE(fs::exists(updates / "stage"));
  }
}

// A signed candidate that unpacks to far more than its archive (here a file of zeros, as a zip bomb
// would) is refused once it passes 16 times the archive, long before the fixed cap, and leaves nothing.
TEST_F(InstalledBundle, StageRefusesContentFarLargerThanItsArchive) {
  const fs::path work = dir.path() / "bomb";
  const auto bundle = testing::make_bundle(work, {});
  // Written before signing, so the signature covers the file and the refusal cannot come from an
  // unsigned extra.
  testing::write_text(bundle / "Contents/Resources/zeros", std::string(std::size_t{4} << 20, '\0'));
  ASSERT_TRUE(testing::sign_bundle(bundle, testing::team_key()));
  testing::write_zip(work / "Halvo.zip", testing::entries_of(bundle));
  // Checks the test's own premise: 4,194,304 bytes divided by 16 is 262,144, so the archive must
  // be smaller than that for the ratio to be exceeded.
  ASSERT_LT(fs::file_size(work / "Halvo.zip") * 16, std::uint64_t{4} << 20);
  EXPECT_EQ(stage(installer, updates, work / "Halvo.zip", "0.1.13"), failed(Failure::Verification));
  EXPECT_FALSE(fs::exists(updates / "stage"));
}

// A user who withholds more than the publisher did still gets an update that verifies, with the
// modes that user's umask leaves.
TEST_F(InstalledBundle, StagesUnderAStrictUmaskWithTheModesItLeaves) {
  // Made before the umask changes, so the archive keeps the publisher's modes.
  const auto archive = candidate_archive();
  const mode_t old = ::umask(077);
  const auto staged = stage(installer, updates, archive, "0.1.13");
  ::umask(old);
  EXPECT_TRUE(staged);
  struct stat st {};
  ASSERT_EQ(::stat((updates / "stage/Halvo.app/Contents/MacOS/halvo").c_str(), &st), 0);
  // A program packed as 0755 loses the bits in 077 and ends as 0700; in the same way a 0644 file
  // ends as 0600 below.
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  ASSERT_EQ(::stat((updates / "stage/Halvo.app/Contents/Info.plist").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(InstalledBundle, StageOfAnUnsignedCopyIsADevelopmentBuild) {
  const auto archive = candidate_archive();
  fs::remove_all(installed / "Contents/_CodeSignature");
  // The candidate is good and was made beforehand; the missing signature of the installed copy
  // alone decides the result.
  EXPECT_EQ(stage(installer, updates, archive, "0.1.13"), failed(Failure::DevelopmentBuild));
}

TEST_F(InstalledBundle, SelfTestAcceptsTheVersionWithSurroundingSpaceOnly) {
  struct Case {
    const char* script;
    bool passes;
  };
  // The whole trimmed output must equal the version, so "0.1.13-beta" fails although it starts
  // with it. The right output does not help a program that exits with 1.
  const Case cases[] = {{"printf 0.1.13", true},
                        {"printf '  0.1.13 \\n\\n'", true},
                        {"echo 0.1.13-beta", false},
                        {"echo 0.1.13; exit 1", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    testing::write_text(dir.path() / "exe", std::string("#!/bin/sh\n") + c.script + "\n", 0755);
    EXPECT_EQ(self_test(dir.path() / "exe", "0.1.13").has_value(), c.passes);
  }
}

TEST_F(InstalledBundle, ApplySwapsTheStagedBundleInAndRollbackPutsTheOldOneBack) {
  ASSERT_TRUE(stage(installer, updates, candidate_archive(), "0.1.13"));
  ASSERT_TRUE(apply(installer, updates, pending(), manifest_of("0.1.13")));
  EXPECT_EQ(testing::read_text(installed / "Contents/Resources/page.html"), "<p>0.1.13</p>\n");
  // The swap exchanges the two directories, so after it the incoming name holds the old version,
  // which is what rollback puts back.
  const fs::path previous = installed.parent_path() / kIncomingName;
  EXPECT_EQ(testing::read_text(previous / "Contents/Resources/page.html"), "<p>0.1.12</p>\n");

  rollback(updates, pending());
  EXPECT_EQ(testing::read_text(installed / "Contents/Resources/page.html"), "<p>0.1.12</p>\n");
  EXPECT_FALSE(fs::exists(previous));
  rollback(updates, pending());  // nothing left to put back
  EXPECT_EQ(testing::read_text(installed / "Contents/Resources/page.html"), "<p>0.1.12</p>\n");
}

TEST_F(InstalledBundle, ApplyReverifiesTheStagedBundle) {
  ASSERT_TRUE(stage(installer, updates, candidate_archive(), "0.1.13"));
  // The bundle passed when it was staged and changed afterwards, so apply must not rely on the
  // earlier check.
  testing::write_text(updates / "stage/Halvo.app/Contents/extra", "x");
  EXPECT_EQ(apply(installer, updates, pending(), manifest_of("0.1.13")), failed(Failure::Verification));
  EXPECT_EQ(testing::read_text(installed / "Contents/Resources/page.html"), "<p>0.1.12</p>\n");
  // A failed apply also removes the stage, so the changed bundle cannot be tried again.
  EXPECT_FALSE(fs::exists(updates / "stage"));
}

TEST_F(InstalledBundle, ApplyCopiesAcrossFileSystemsAndVerifiesTheCopy) {
  halvo::testing::TempDir other;  // placed on /dev/shm below when that is another file system
  std::string pattern = "/dev/shm/halvo-test-XXXXXX";
  struct stat here {};
  struct stat there {};
  // A rename works only within one file system, so the test needs two different device numbers to
  // force the copy.
  if (::mkdtemp(pattern.data()) == nullptr || ::stat(pattern.c_str(), &there) != 0 ||
      ::stat(dir.path().c_str(), &here) != 0 || here.st_dev == there.st_dev) {
    GTEST_SKIP() << "no tmpfs at /dev/shm apart from the test directory's file system";
  }
  const fs::path shm_updates = fs::path(pattern) / "updates";
  ASSERT_TRUE(stage(installer, shm_updates, candidate_archive(), "0.1.13"));
  const auto applied = apply(installer, shm_updates, pending(), manifest_of("0.1.13"));
  const bool copied = fs::exists(shm_updates / "stage/Halvo.app");  // a rename would have moved it
  // Removed before the assertions, which could end the test early and leave the directory in
  // /dev/shm. Both results were taken first for that reason.
  fs::remove_all(pattern);
  ASSERT_TRUE(applied);
  EXPECT_TRUE(copied);
  EXPECT_EQ(testing::read_text(installed / "Contents/Resources/page.html"), "<p>0.1.13</p>\n");
}

TEST_F(InstalledBundle, TheInstallFolderNeverLacksTheBundleDuringSwaps) {
  const fs::path other = installed.parent_path() / kIncomingName;
  // Gives the swap two complete bundles side by side, so each exchange can be followed directly by
  // the next.
  fs::copy(installed, other, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  std::atomic<bool> done = false;
  std::atomic<int> missing = 0;
  std::atomic<long> looks = 0;
  std::thread watcher([&] {
    struct stat st {};
    while (!done) {
      // lstat does not follow links, so a link put in the bundle's place would count as missing
      // too.
      if (::lstat(installed.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) ++missing;
      ++looks;
    }
  });
  // Replacing the bundle with two separate renames would leave a moment without it; many swaps
  // give the watcher a chance to catch one.
  for (int i = 0; i < 2000; ++i) ASSERT_TRUE(swap(other, installed));
  done = true;
  watcher.join();
  // The number of looks shows how much watching stands behind a count of zero.
  EXPECT_EQ(missing, 0) << "after " << looks << " looks";
}

TEST_F(InstalledBundle, CleanupRemovesWhatTheInstallationLeft) {
  ASSERT_TRUE(stage(installer, updates, candidate_archive(), "0.1.13"));
  ASSERT_TRUE(apply(installer, updates, pending(), manifest_of("0.1.13")));
  // Neither stage nor apply left this here in the test; it plays the part of a finished download.
  testing::write_text(updates / "download/Halvo.zip", "x");
  cleanup(updates, pending());
  // This was the old version, so after cleanup there is nothing left for a rollback to put back.
  EXPECT_FALSE(fs::exists(installed.parent_path() / kIncomingName));
  EXPECT_FALSE(fs::exists(updates / "stage"));
  EXPECT_FALSE(fs::exists(updates / "download"));
  EXPECT_TRUE(fs::exists(installed));
}

TEST_F(InstalledBundle, LaunchPassesBackgroundAndAfterUpdateInThatOrder) {
  struct Case {
    bool open_window;
    bool after_update;
    const char* args;
  };
  // Opening the window means leaving out --background. With neither flag, echo prints just a
  // newline, hence the last case.
  const Case cases[] = {{false, true, "--background --after-update\n"},
                        {false, false, "--background\n"},
                        {true, true, "--after-update\n"},
                        {true, false, "\n"}};
  // "$0.args" puts the output beside the program as halvo.args. The script is not signed again,
  // and launch starts it all the same.
  testing::write_text(installed / install::kExecutableInBundle, "#!/bin/sh\necho \"$@\" > \"$0.args\"\n", 0755);
  for (const Case& c : cases) {
    const auto child = launch(pending(c.open_window), c.after_update);
    ASSERT_TRUE(child);
    EXPECT_EQ(getpgid(*child) == *child || !::kill(*child, 0), true);
    // Waiting for the exit makes sure the file is completely written for this case before it is
    // read.
    EXPECT_EQ(wait_timeout(*child, std::chrono::milliseconds(5000)), 0);
    EXPECT_EQ(testing::read_text(installed / "Contents/MacOS/halvo.args"), c.args);
  }
}

TEST(WaitTimeout, KillsAChildThatOutlivesTheLimit) {
  const auto sleeper = spawn_in_new_group({"/bin/sleep", "30"});
  ASSERT_TRUE(sleeper);
  // No value means the limit passed; a child that ends in time gives its exit status, such as the
  // 4 below.
  EXPECT_EQ(wait_timeout(*sleeper, std::chrono::milliseconds(200)), std::nullopt);
  EXPECT_NE(::kill(*sleeper, 0), 0);  // reaped: the id is gone
  const auto quick = spawn_in_new_group({"/bin/sh", "-c", "exit 4"});
  ASSERT_TRUE(quick);
  EXPECT_EQ(wait_timeout(*quick, std::chrono::milliseconds(5000)), 4);
  // run_tool folds a timeout, and below a program that cannot be started, into the same plain
  // failure.
  EXPECT_FALSE(run_tool({"/bin/sleep", "30"}, std::chrono::milliseconds(200)));
  EXPECT_TRUE(run_tool({"/bin/true"}, std::chrono::milliseconds(5000)));
  EXPECT_FALSE(run_tool({"/nonexistent/tool"}, std::chrono::milliseconds(5000)));
}

// A descriptor the starter left inheritable (as the agent's listening socket is) stays behind, so
// that the started agent can listen on the port again.
TEST(SpawnInNewGroup, PassesOnNoDescriptorBeyondTheStandardStreams) {
  halvo::testing::TempDir dir;
  const int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);  // inheritable: no O_CLOEXEC
  // Numbers 0 to 2 are the standard streams, which the child does receive, so the test needs a
  // higher one.
  ASSERT_GE(fd, 3);
  const fs::path out = dir.path() / "fds";
  // The number is written into the command, so the child looks for that same descriptor in its own
  // table.
  const auto child = spawn_in_new_group({"/bin/sh", "-c",
                                         "[ -e /proc/self/fd/" + std::to_string(fd) + " ] && echo open > '" +
                                             out.string() + "' || echo closed > '" + out.string() + "'"});
  ASSERT_TRUE(child);
  EXPECT_EQ(wait_timeout(*child, std::chrono::milliseconds(5000)), 0);
  EXPECT_EQ(testing::read_text(out), "closed\n");
  ::close(fd);
}

TEST_F(InstalledBundle, SpawnHelperStartsTheRunningExecutableAsHelper) {
  testing::write_text(installed / install::kExecutableInBundle, "#!/bin/sh\necho \"$@\" > \"$0.args\"\n", 0755);
  ASSERT_TRUE(spawn_helper(installer));
  const fs::path args = installed / "Contents/MacOS/halvo.args";
  // The test gets no process id to wait for, so it polls for the output, up to 250 times 20 ms, or
  // five seconds.
  for (int i = 0; i < 250 && testing::read_text(args).empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(testing::read_text(args), "--update-helper\n");
  installer.executable = dir.path() / "missing";
  // A program that cannot be started is reported to the caller at once, not lost in the child.
  EXPECT_EQ(spawn_helper(installer), failed(Failure::Install));
}

}  // namespace
}  // namespace halvo::updater::platform
