// The relocation's decisions on real files in a temporary HOME and a temporary system Applications
// folder, with the system's side recorded by a double.

#include "agent/relocation/relocation.h"

#include <gtest/gtest.h>

#include "agent/l10n/l10n.h"
#include "fakes/recording_system_services.h"
#include "install/bundle_fixture.h"
#include "support/temp_dir.h"

namespace halvo::relocation {
namespace {

using testing::make_bundle;
using testing::read_text;
using testing::snapshot;

// Version of the copy that runs in these tests. 0.1.3 counts as lower and 0.2.0 as higher, so
// parts are compared as numbers: as text "0.1.12" would sort before "0.1.3", and the test that
// replaces a lower version would fail.
constexpr const char* kRunningVersion = "0.1.12";
// Answers are positions in the offer's button list, "Move and Open" at 0 and "Quit" at 1. A dialog
// closed without a choice answers -1.
constexpr int kMove = 0;
constexpr int kQuit = 1;

// Starts each test with a bundle in Downloads as the running copy and no Applications folder of
// either kind; a test creates what it needs. The members build on one another in declaration order
// (temp, then home, then trash, then platform), so that order has to stay.
class RelocationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    l10n::set_language("en");
    std::filesystem::create_directories(home);
    make_bundle(downloaded, kRunningVersion);
    context.running_bundle = downloaded;
    context.home = home;
    context.system_applications = system_apps;
    context.running_version = kRunningVersion;
    context.identifier = testing::kTestIdentifier;
    // A fixed number, because the process id becomes part of the working names beside the target,
    // such as .Halvo-incoming-4242.app, which tests look for by name.
    context.pid = 4242;
  }

  std::string version_at(const fs::path& bundle) {
    // The placeholder makes a missing bundle or key fail the comparison with a readable value.
    return info_plist_value(bundle, "CFBundleShortVersionString").value_or("<none>");
  }

  halvo::testing::TempDir temp;
  fs::path home = temp.path() / "home";
  fs::path system_apps = temp.path() / "root" / "Applications";
  fs::path user_apps = home / "Applications";
  fs::path downloaded = home / "Downloads" / "Halvo.app";
  fs::path trash = home / ".local/share/Trash";
  fakes::RecordingSystemServices platform{trash};
  Context context;
};

// Without a bundle there is nothing to move or hand over. False from either operation means that
// this start goes on; true means that another copy takes over or the user declined, and this
// process ends.
TEST_F(RelocationTest, DevelopmentBuildSeesNoDialogAndBothOperationsAnswerFalse) {
  context.running_bundle.reset();
  EXPECT_FALSE(ensure_installed(platform, context));
  EXPECT_FALSE(hand_over_to_installed(platform, context));
  EXPECT_TRUE(platform.dialog_double.shown.empty());
  EXPECT_TRUE(platform.opened.empty());
}

TEST_F(RelocationTest, ApplicationsFoldersAreMatchedByWholeComponents) {
  // A plain prefix test would accept /ApplicationsOld, which begins with the same letters.
  // AppTranslocation is refused even below /Applications, since such a path is a temporary mount
  // and not the place where the user keeps the program.
  context.system_applications = "/Applications";
  const struct {
    fs::path path;
    bool inside;
  } cases[] = {
      {"/Applications/Halvo.app", true},
      {"/Applications/Tools/Halvo.app", true},
      {"/ApplicationsOld/Halvo.app", false},
      {"/Applications/AppTranslocation/x/d/Halvo.app", false},
      {"/private/var/folders/ab/T/AppTranslocation/1234/d/Halvo.app", false},
      {home / "Applications/Halvo.app", true},
      {home / "ApplicationsOld/Halvo.app", false},
      {home / "Downloads/Halvo.app", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(in_applications(c.path, context), c.inside);
  }
  // With no home folder known, the same path that matched above no longer counts as the user's
  // Applications folder.
  context.home.reset();
  EXPECT_FALSE(in_applications(home / "Applications/Halvo.app", context));
}

TEST_F(RelocationTest, InstalledCopyStartedWithoutMovedFromGoesOnWithoutCleanUp) {
  make_bundle(user_apps / "Halvo.app", kRunningVersion);
  context.running_bundle = user_apps / "Halvo.app";
  // The flag without a path after it, alone or as the last argument, names no old copy: no
  // clean-up job may be queued, and reading the missing value would run past the end of the
  // arguments.
  for (const auto& args : {std::vector<std::string>{}, std::vector<std::string>{"--moved-from"},
                           std::vector<std::string>{"--background", "--moved-from"}}) {
    context.args = args;
    EXPECT_FALSE(ensure_installed(platform, context));
  }
  EXPECT_FALSE(hand_over_to_installed(platform, context));
  EXPECT_TRUE(platform.jobs.empty());
  EXPECT_TRUE(platform.dialog_double.shown.empty());
}

TEST_F(RelocationTest, MoveIntoTheFirstWritableFolderAndStartTheCopy) {
  const struct {
    bool system_folder_exists;
    fs::path expected_target;
  } cases[] = {{true, system_apps / "Halvo.app"}, {false, user_apps / "Halvo.app"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected_target);
    // Each pass must begin with nothing installed. Otherwise the copy moved in the first pass
    // would be found in the second and opened without an offer. Removing the parent also takes the
    // system folder away, which sends the second pass to the user's folder, created on the way.
    fs::remove_all(system_apps.parent_path());
    fs::remove_all(user_apps);
    if (c.system_folder_exists) fs::create_directories(system_apps);
    platform.opened.clear();
    platform.dialog_double.answers = {kMove};

    EXPECT_TRUE(ensure_installed(platform, context));

    ASSERT_EQ(platform.opened.size(), 1u);
    EXPECT_EQ(platform.opened[0].bundle, c.expected_target);
    // A new instance is needed because the old copy is still running. The source tells the new one
    // which bundle to clean up afterwards.
    EXPECT_TRUE(platform.opened[0].new_instance);
    EXPECT_EQ(platform.opened[0].source, downloaded);
    EXPECT_EQ(version_at(c.expected_target), kRunningVersion);
    EXPECT_TRUE(fs::exists(downloaded)) << "the old copy goes only once the new one runs";
    // Neither the incoming copy nor the file that probes whether the folder is writable may be
    // left behind.
    EXPECT_FALSE(fs::exists(c.expected_target.parent_path() / ".Halvo-incoming-4242.app"));
    EXPECT_FALSE(fs::exists(c.expected_target.parent_path() / ".halvo-write-test-4242"));
  }
  const auto& offer = platform.dialog_double.shown.back();
  EXPECT_EQ(offer.buttons, (std::vector<std::string>{"Move and Open", "Quit"}));
  EXPECT_EQ(offer.title, "Move Halvo to Applications");
}

TEST_F(RelocationTest, OfferSpeaksTheChosenLanguage) {
  l10n::set_language("tr");
  platform.dialog_double.answers = {kQuit};
  // Declining also answers true: the program ends and doesn't run from Downloads.
  EXPECT_TRUE(ensure_installed(platform, context));
  // The language is global to the process, so it goes back before the first assertion that could
  // leave the test early.
  l10n::set_language("en");
  ASSERT_EQ(platform.dialog_double.shown.size(), 1u);
  EXPECT_EQ(platform.dialog_double.shown[0].title, "Halvo'u Uygulamalar klasörüne taşıyın");
  EXPECT_EQ(platform.dialog_double.shown[0].buttons, (std::vector<std::string>{"Taşı ve Aç", "Çıkış"}));
}

// The installed copy is started with the download as its source, so the clean-up that follows a
// move can also deal with this one. No answer is prepared, as no dialog may appear.
TEST_F(RelocationTest, InstalledCopyOfTheSameOrAHigherVersionIsOpenedInstead) {
  for (const char* version : {"0.1.12", "0.2.0"}) {
    SCOPED_TRACE(version);
    fs::remove_all(user_apps);
    make_bundle(user_apps / "Halvo.app", version);
    platform.opened.clear();
    EXPECT_TRUE(ensure_installed(platform, context));
    ASSERT_EQ(platform.opened.size(), 1u);
    EXPECT_EQ(platform.opened[0].bundle, user_apps / "Halvo.app");
    EXPECT_TRUE(platform.opened[0].new_instance);
    EXPECT_EQ(platform.opened[0].source, downloaded);
  }
  EXPECT_TRUE(platform.dialog_double.shown.empty());
  EXPECT_TRUE(fs::exists(downloaded));
}

TEST_F(RelocationTest, SystemCopyIsPreferredToTheUserCopy) {
  make_bundle(system_apps / "Halvo.app", kRunningVersion);
  make_bundle(user_apps / "Halvo.app", kRunningVersion);
  EXPECT_EQ(installed(platform, context), system_apps / "Halvo.app");
  // A running version that can't be parsed can't be compared, so neither copy counts as installed,
  // though both are intact.
  context.running_version = "not a version";
  EXPECT_EQ(installed(platform, context), std::nullopt);
}

// The new bundle is first copied to .Halvo-incoming-4242.app beside the target, then the two names
// are exchanged. Before the exchange the incoming name holds 0.1.12 and Halvo.app holds 0.1.3;
// afterwards it is the other way round. That is why the old version reaches the trash under the
// incoming name.
TEST_F(RelocationTest, LowerVersionIsReplacedByTheExchangeAndTrashed) {
  make_bundle(system_apps / "Halvo.app", "0.1.3");
  platform.dialog_double.answers = {kMove};

  EXPECT_TRUE(ensure_installed(platform, context));

  EXPECT_EQ(version_at(system_apps / "Halvo.app"), kRunningVersion);
  EXPECT_EQ(version_at(trash / "files/.Halvo-incoming-4242.app"), "0.1.3");
  EXPECT_NE(read_text(trash / "info/.Halvo-incoming-4242.app.trashinfo").find("Path="), std::string::npos);
  EXPECT_FALSE(fs::exists(system_apps / ".Halvo-incoming-4242.app"));
  ASSERT_EQ(platform.opened.size(), 1u);
  EXPECT_EQ(platform.opened[0].bundle, system_apps / "Halvo.app");
}

TEST_F(RelocationTest, OtherIdentifierOrBrokenSignatureCountsAsAbsent) {
  const auto installed_copy = system_apps / "Halvo.app";
  for (bool broken : {false, true}) {
    SCOPED_TRACE(broken ? "broken signature" : "other identifier");
    fs::remove_all(system_apps);
    // 9.0.0 is higher than the running version, so only the identifier or the signature can rule
    // the copy out.
    make_bundle(installed_copy, "9.0.0", broken ? testing::kTestIdentifier : "com.example.other");
    if (broken) fs::create_directories(installed_copy / "Contents/BROKEN");
    EXPECT_EQ(installed(platform, context), std::nullopt);
    EXPECT_FALSE(hand_over_to_installed(platform, context));
  }
  // The broken 9.0.0 bundle of the last pass is still in place, so this move also shows that such
  // a bundle is replaced by 0.1.12, despite its higher number.
  platform.dialog_double.answers = {kMove};
  EXPECT_TRUE(ensure_installed(platform, context));
  ASSERT_EQ(platform.dialog_double.shown.size(), 1u) << "the move is offered as if nothing were installed";
  EXPECT_EQ(version_at(installed_copy), kRunningVersion);
}

TEST_F(RelocationTest, QuitClosedOrNoDisplayLeavesEveryFile) {
  make_bundle(system_apps / "Halvo.app", "0.1.3");
  const auto before = snapshot(temp.path());
  // The last case prepares the answer "move" on purpose: without a display it must have no effect,
  // and a printed line takes the dialog's place.
  const struct {
    const char* name;
    bool display;
    int answer;
  } cases[] = {{"quit", true, kQuit}, {"closed", true, -1}, {"no display", false, kMove}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A double for each case keeps the recordings apart, so the counts below belong to one start.
    fakes::RecordingSystemServices fresh{trash};
    fresh.dialog_double = fakes::RecordingDialogs(c.display);
    fresh.dialog_double.answers = {c.answer};
    EXPECT_TRUE(ensure_installed(fresh, context));
    EXPECT_EQ(snapshot(temp.path()), before);
    EXPECT_TRUE(fresh.opened.empty());
    EXPECT_TRUE(fresh.revealed.empty());
    EXPECT_EQ(fresh.printed.size(), c.display ? 0u : 1u);
  }
}

// The copy is checked under its incoming name, before the exchange. A failure there leaves the
// installed 0.1.3 as it was, and equal snapshots also show that no incoming bundle remains.
TEST_F(RelocationTest, CopyFailingTheSignatureCheckIsRemovedAndTheTargetNeverChanges) {
  make_bundle(system_apps / "Halvo.app", "0.1.3");
  const auto before = snapshot(system_apps);
  platform.break_copies = true;
  platform.dialog_double.answers = {kMove};

  EXPECT_TRUE(ensure_installed(platform, context));

  EXPECT_EQ(snapshot(system_apps), before);
  EXPECT_TRUE(platform.opened.empty());
  // The offer comes first, then the failure notice, which has no buttons of its own. Revealing the
  // download gives the user the bundle to drag.
  ASSERT_EQ(platform.dialog_double.shown.size(), 2u);
  EXPECT_EQ(platform.dialog_double.shown[1].title, "Halvo couldn't be moved");
  EXPECT_EQ(platform.dialog_double.shown[1].text,
            "Please drag Halvo to the Applications folder in your file manager and open it from there.");
  EXPECT_TRUE(platform.dialog_double.shown[1].buttons.empty());
  EXPECT_EQ(platform.revealed, std::vector<fs::path>{downloaded});
}

TEST_F(RelocationTest, NoWritableFolderEndsInTheFailureNotice) {
  context.home.reset();  // no per-user folder, and the system one does not exist
  platform.dialog_double.answers = {kMove};
  // Changes only the wording checked here, "in Finder" instead of "in your file manager".
  platform.finder = true;
  EXPECT_TRUE(ensure_installed(platform, context));
  ASSERT_EQ(platform.dialog_double.shown.size(), 2u);
  EXPECT_EQ(platform.dialog_double.shown[1].text,
            "Please drag Halvo to the Applications folder in Finder and open it from there.");
  EXPECT_EQ(platform.revealed, std::vector<fs::path>{downloaded});
}

TEST_F(RelocationTest, HandOverBringsTheInstalledCopyForwardAndEjectsItsVolumeLater) {
  make_bundle(user_apps / "Halvo.app", kRunningVersion);
  EXPECT_TRUE(hand_over_to_installed(platform, context));
  ASSERT_EQ(platform.opened.size(), 1u);
  EXPECT_EQ(platform.opened[0].bundle, user_apps / "Halvo.app");
  // The installed copy may already be running, so it is brought forward and not started a second
  // time. No source is passed, and the download stays where it is.
  EXPECT_FALSE(platform.opened[0].new_instance);
  EXPECT_EQ(platform.opened[0].source, std::nullopt);
  EXPECT_TRUE(platform.ejected_later.empty());

  const auto media = temp.path() / "media/user";
  make_bundle(media / "Halvo 0.1.12/Halvo.app", kRunningVersion);
  context.running_bundle = media / "Halvo 0.1.12/Halvo.app";
  // Folders directly under this one count as volumes, so the bundle's volume is "Halvo 0.1.12" and
  // not media/user itself.
  platform.volumes_under = media;
  EXPECT_TRUE(hand_over_to_installed(platform, context));
  EXPECT_EQ(platform.ejected_later, std::vector<fs::path>{media / "Halvo 0.1.12"});

  // If the installed copy can't be opened, the answer must be false, or this process would end
  // with no window to show.
  platform.open_answer = false;
  EXPECT_FALSE(hand_over_to_installed(platform, context));
}

// The state just after a move: the installed copy runs and its arguments name the old one in
// Downloads. The base SetUp has to run first, because it fills the context that is changed here.
class CleanUpTest : public RelocationTest {
 protected:
  void SetUp() override {
    RelocationTest::SetUp();
    make_bundle(user_apps / "Halvo.app", kRunningVersion);
    context.running_bundle = user_apps / "Halvo.app";
    context.args = {"--moved-from", downloaded.string()};
  }

  // The start that follows a move hands the clean-up to a detached thread; the test runs it here.
  void start_and_clean_up() {
    // A failed assertion leaves only this helper, not the calling test. Jobs aren't cleared here,
    // so a test that calls this in a loop must empty them before each call.
    ASSERT_FALSE(ensure_installed(platform, context));
    ASSERT_EQ(platform.jobs.size(), 1u);
    platform.jobs.front()();
  }
};

TEST_F(CleanUpTest, OldCopyGoesToTheTrashAfterThreeSecondsUnderTheFirstFreeName) {
  // A name is taken when either half of a trash entry exists: "Halvo.app" has only its file and
  // "Halvo 2.app" only its record, so 3 is the first free number.
  testing::write_text(trash / "files/Halvo.app/x", "");
  testing::write_text(trash / "info/Halvo 2.app.trashinfo", "");

  start_and_clean_up();

  EXPECT_EQ(platform.slept, std::vector<std::chrono::milliseconds>{std::chrono::seconds(3)});
  EXPECT_FALSE(fs::exists(downloaded));
  EXPECT_EQ(version_at(trash / "files/Halvo 3.app"), kRunningVersion);
  const auto record = read_text(trash / "info/Halvo 3.app.trashinfo");
  // Compares the start of the record and stops before the date, which changes with each run.
  EXPECT_EQ(record.rfind("[Trash Info]\nPath=" + downloaded.string() + "\nDeletionDate=", 0), 0u) << record;
}

// A wrong argument must not cost the user a bundle, above all not the installed one that is
// running.
TEST_F(CleanUpTest, SourcesThatAreNotAnOldCopyInTheHomeFolderStay) {
  const struct {
    const char* name;
    std::function<void()> arrange;
  } cases[] = {
      {"no longer a Halvo bundle", [&] { fs::remove(downloaded / "Contents/Info.plist"); }},
      {"the running bundle itself",
       [&] {
         context.args = {"--moved-from", (user_apps / "Halvo.app").string()};
       }},
      {"outside the home folder",
       [&] {
         make_bundle(temp.path() / "elsewhere/Halvo.app", kRunningVersion);
         context.args = {"--moved-from", (temp.path() / "elsewhere/Halvo.app").string()};
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    // Taken after the case is arranged, so the comparison shows only what the clean-up did.
    const auto before = snapshot(temp.path());
    platform.jobs.clear();
    start_and_clean_up();
    EXPECT_EQ(snapshot(temp.path()), before);
  }
}

TEST_F(CleanUpTest, FullTrashLeavesTheOldCopyInPlace) {
  testing::write_text(trash / "files/Halvo.app", "");
  // With "Halvo.app" and the numbers 2 to 100 all hundred names are taken. The clean-up then gives
  // up and neither overwrites an entry nor deletes the old copy.
  for (int n = 2; n <= 100; ++n) testing::write_text(trash / ("files/Halvo " + std::to_string(n) + ".app"), "");
  start_and_clean_up();
  EXPECT_TRUE(fs::exists(downloaded / "Contents/Info.plist"));
}

TEST_F(CleanUpTest, VolumeIsEjectedInUpToFiveAttemptsTwoSecondsApart) {
  const auto media = temp.path() / "media/user";
  const auto mounted = media / "Halvo";
  make_bundle(mounted / "Halvo.app", kRunningVersion);
  platform.volumes_under = media;
  context.args = {"--moved-from", (mounted / "Halvo.app").string()};
  // An empty list makes each attempt fail. Three attempts wait 3 s, 2 s and 2 s; five wait 3 s and
  // then four times 2 s, so waits and attempts are equal in number.
  const struct {
    std::deque<bool> answers;
    std::size_t attempts;
  } cases[] = {{{false, false, true}, 3}, {{}, 5}};
  for (const auto& c : cases) {
    platform.jobs.clear();
    platform.ejected.clear();
    platform.slept.clear();
    platform.eject_answers = c.answers;
    start_and_clean_up();
    EXPECT_EQ(platform.ejected, std::vector<fs::path>(c.attempts, mounted));
    EXPECT_EQ(platform.slept.size(), c.attempts);  // the first wait, then a pause after each failure but the last
    // A bundle on a volume isn't trashed; ejecting the volume is the whole clean-up.
    EXPECT_TRUE(fs::exists(mounted / "Halvo.app"));
  }
}

TEST(TrashName, NumbersFromTwoToAHundred) {
  std::set<std::string> taken;
  EXPECT_EQ(free_trash_name("Halvo", [&](const std::string& n) { return taken.count(n) > 0; }), "Halvo.app");
  taken = {"Halvo.app", "Halvo 2.app"};
  EXPECT_EQ(free_trash_name("Halvo", [&](const std::string& n) { return taken.count(n) > 0; }), "Halvo 3.app");
  // The callback reports a name as taken. Here all but number 100 are, which shows that the upper
  // limit is included.
  EXPECT_EQ(free_trash_name("Halvo", [](const std::string& n) { return n != "Halvo 100.app"; }), "Halvo 100.app");
  EXPECT_EQ(free_trash_name("Halvo", [](const std::string&) { return true; }), std::nullopt);
  EXPECT_EQ(trash_stem("/x/Old Halvo.app"), "Old Halvo");
  // A name without the .app ending gives the fixed stem "Halvo".
  EXPECT_EQ(trash_stem("/x/noextension"), "Halvo");
}

}  // namespace
}  // namespace halvo::relocation
