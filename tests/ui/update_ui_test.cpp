/*
 * Checks the HTML and texts built from updater::View values: the banner and layer from render(),
 * the status line, the settings card, and the scripts that Shown sends to a page. Several views
 * start from testing::offered() and change a few fields. Markup is compared as plain strings, so
 * attribute order and even blanks count. The interface language is state that outlives a test
 * body, so the fixture sets it beforehand and resets it afterwards.
 */
#include "agent/ui/update_ui.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

#include "agent/l10n/l10n.h"
#include "ui/page_fixtures.h"
#include "ui/recording_web_view.h"

namespace halvo::update_ui {
namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;

class UpdateUi : public ::testing::Test {
 protected:
  // The expected texts are English literals, so the language is fixed here; two tests switch to
  // Turkish partway through.
  void SetUp() override { l10n::set_language("en"); }
  // Runs even after a fatal assertion, so a test that stops while "tr" is set doesn't pass it on
  // to the next one.
  void TearDown() override { l10n::set_language(std::nullopt); }
};

// Collects the posted words in document order and keeps repeats, so callers can check which
// buttons exist and how they are ordered. Words with digits or capitals don't match the pattern
// and would be missing from the result.
std::vector<std::string> posted_words(const std::string& html) {
  // Static, so the pattern is compiled once; the iterators also refer to it and must not outlive
  // it.
  static const std::regex kPost(R"(postMessage\('([a-z-]+)'\))");
  std::vector<std::string> words;
  for (auto it = std::sregex_iterator(html.begin(), html.end(), kPost); it != std::sregex_iterator(); ++it) {
    words.push_back((*it)[1]);
  }
  return words;
}

TEST_F(UpdateUi, EveryBannerRowAndSheetForItsView) {
  for (const auto& c : testing::update_cases()) {
    SCOPED_TRACE(c.name);
    const auto r = render(c.view);
    // An empty tone stands for no banner at all, not for a banner without a tone.
    if (c.banner_tone.empty()) {
      EXPECT_EQ(r.banner, "");
    } else {
      EXPECT_THAT(r.banner,
                  HasSubstr("<div class=\"update-banner\" data-tone=\"" + c.banner_tone + "\" role=\"status\">"));
    }
    // Compares count and order, so an empty expected list also proves that no button posts
    // anything.
    EXPECT_THAT(posted_words(r.banner), ElementsAreArray(c.banner_words));
    if (c.layer_class.empty()) {
      EXPECT_EQ(r.layer, "");
    } else {
      EXPECT_THAT(r.layer, ::testing::StartsWith("<div class=\"" + c.layer_class + "\""));
    }
    EXPECT_THAT(posted_words(r.layer), ElementsAreArray(c.layer_words));
  }
}

TEST_F(UpdateUi, DownloadProgressReadsInEitherLanguage) {
  EXPECT_EQ(progress(updater::Stage::Downloading, 42), "Downloading the update… 42%");
  l10n::set_language("tr");
  // Turkish puts the percent sign before the number, so the sign has to be part of the translated
  // text.
  EXPECT_EQ(progress(updater::Stage::Downloading, 42), "Güncelleme indiriliyor… %42");
  // A percentage alone is not enough: in these stages the same 42 gives no text.
  EXPECT_EQ(progress(updater::Stage::Idle, 42), std::nullopt);
  EXPECT_EQ(progress(updater::Stage::Checking, 42), std::nullopt);
  auto v = testing::offered();
  v.stage = updater::Stage::Downloading;
  v.progress = 42;
  const auto r = render(v);
  // The actions container stays in the banner but holds no button while the download runs.
  EXPECT_THAT(r.banner, HasSubstr("<p>Güncelleme indiriliyor… %42</p><div class=\"update-actions\"></div>"));
}

TEST_F(UpdateUi, StatusFollowsTheFirstMatchingRule) {
  struct Case {
    const char* name;
    // An absent view and a default one differ: nullopt reads as updates turned off, while View{}
    // gives an empty status.
    MaybeView view;
    const char* text;
  };
  updater::View checking;
  checking.stage = updater::Stage::Checking;
  // With a version present too, this row shows that a running check takes precedence over it.
  checking.version = "9";
  updater::View failed;
  failed.check_outcome = updater::CheckOutcome::Failed;
  // Also marked as checked, so the row proves that the failure text wins over "Halvo is up to
  // date."
  failed.checked = true;
  updater::View checked;
  checked.checked = true;
  updater::View up_to_date;
  up_to_date.check_outcome = updater::CheckOutcome::UpToDate;
  updater::View packaged;
  packaged.managed_by_package_manager = true;
  const Case cases[] = {
      {"package", packaged, "This copy of Halvo gets its updates through the system's package manager."},
      {"off", std::nullopt, "Updates are turned off for this copy of Halvo."},
      {"checking", checking, "Checking for updates…"},
      {"offered", testing::offered(), "A new update is available."},
      {"failed", failed, "Couldn't check for updates right now. We'll try again shortly."},
      {"checked", checked, "Halvo is up to date."},
      {"up-to-date", up_to_date, "Halvo is up to date."},
      {"nothing", updater::View{}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(status(c.view), c.text);
  }
}

TEST_F(UpdateUi, LockSheetExplainsTheFailureAndKeepsQuit) {
  auto v = testing::offered();
  v.required = true;
  v.last_failure = updater::Failure::Disk;
  const auto layer = render(v).layer;
  EXPECT_THAT(layer, HasSubstr("<p>Make sure your computer has enough free space. Please update Halvo"));
  EXPECT_THAT(layer, HasSubstr("<div class=\"action-group single\"><button class=\"primary-button\" "
                               "onclick=\"window.ipc.postMessage('update-now')\">Update now</button></div>"));
  EXPECT_THAT(layer, HasSubstr("role=\"alertdialog\""));
  // Without a failure the reason is an empty string, not nullopt as with progress().
  EXPECT_EQ(reason(std::nullopt), "");
}

TEST_F(UpdateUi, ReleaseNotesAreTrimmedEscapedOrLeftOut) {
  auto v = testing::offered();
  v.auto_update = false;
  v.prompt = true;
  v.notes = " \n Fixes <b> & more\t";
  EXPECT_THAT(render(v).layer, HasSubstr("<p class=\"update-notes\">Fixes &lt;b&gt; &amp; more</p>"));
  // Nothing remains after trimming, so the whole paragraph is dropped instead of being rendered
  // empty.
  v.notes = " \n\t ";
  EXPECT_THAT(render(v).layer, Not(HasSubstr("update-notes")));
}

TEST_F(UpdateUi, RefreshEvaluatesOnlyChanges) {
  testing::RecordingWebView view;
  auto v = testing::offered();
  Shown shown;
  // Tells Shown what the page already displays, which is why the refresh with the same view below
  // sends no script.
  shown.record(v);
  shown.refresh(view, v);
  EXPECT_TRUE(view.scripts.empty());
  v.stage = updater::Stage::Downloading;
  v.progress = 5;
  shown.refresh(view, v);
  // A repeat with an unchanged view: if the refresh before it had not remembered what it sent,
  // there would be two scripts.
  shown.refresh(view, v);
  // Fatal, because scripts[0] is read next.
  ASSERT_EQ(view.scripts.size(), 1u);
  EXPECT_THAT(view.scripts[0],
              ::testing::StartsWith(
                  "{const set=(id,html)=>{const "
                  "node=document.getElementById(id);if(node)node.innerHTML=html;};set('update-banner',\"\\u003cdiv"));
  EXPECT_THAT(view.scripts[0], ::testing::EndsWith("if(status)status.textContent=\"Downloading the update… 5%\";}"));
  // Going from a view to none counts as a change as well.
  shown.refresh(view, std::nullopt);
  EXPECT_EQ(view.scripts.size(), 2u);
}

TEST_F(UpdateUi, SettingsCardDisablesWhatCannotRun) {
  settings::Settings on;
  const auto off_card = settings_card(on, std::nullopt);
  // Both attributes appear together: the switch still shows the saved setting though it can't be
  // used.
  EXPECT_THAT(off_card, HasSubstr("type=\"checkbox\" checked disabled onchange"));
  EXPECT_THAT(off_card, Not(HasSubstr("update-check")));
  auto v = testing::offered();
  // During preparation the check button stays in the card but is disabled, whereas without a view
  // it is missing.
  v.stage = updater::Stage::Preparing;
  EXPECT_THAT(settings_card(on, v), HasSubstr("<button class=\"secondary-button\" disabled "
                                              "onclick=\"window.ipc.postMessage('update-check')\">Check now</button>"));
  v.stage = updater::Stage::Idle;
  settings::Settings manual;
  manual.auto_update = false;
  const auto idle = settings_card(manual, v);
  // The three blanks are what remains when both "checked" and "disabled" are left out; the button
  // below has two for its one missing attribute.
  EXPECT_THAT(idle, HasSubstr("type=\"checkbox\"   onchange"));
  EXPECT_THAT(idle,
              HasSubstr("<button class=\"secondary-button\"  onclick=\"window.ipc.postMessage('update-check')\">"));
}

// The package manager updates such a copy: nothing to switch and nothing to check, and the card says
// where updates come from, in the interface's language.
TEST_F(UpdateUi, SettingsCardOfAPackagedCopyNamesThePackageManager) {
  updater::View packaged;
  packaged.managed_by_package_manager = true;
  const auto card = settings_card(settings::Settings{}, packaged);
  EXPECT_THAT(card, HasSubstr("type=\"checkbox\" checked disabled onchange"));
  EXPECT_THAT(card, Not(HasSubstr("update-check")));
  // The card escapes the apostrophe, while status() returns the same sentence unescaped.
  EXPECT_THAT(card, HasSubstr("This copy of Halvo gets its updates through the system&#39;s package manager."));
  const auto r = render(packaged);
  EXPECT_EQ(r.banner, "");
  EXPECT_EQ(r.layer, "");
  l10n::set_language("tr");
  EXPECT_THAT(settings_card(settings::Settings{}, packaged),
              HasSubstr("Bu Halvo kopyası sistemin paket yöneticisiyle güncellenir."));
}

}  // namespace
}  // namespace halvo::update_ui
