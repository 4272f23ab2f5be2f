/*
 * Checks how a failure to start reaches the user: as a dialog followed by a line on standard
 * error, or as that line alone when no dialog can be shown. A recording fake stands in for the
 * dialogs and a string stream for standard error.
 */
#include "agent/app/startup_failure.h"

#include <gtest/gtest.h>

#include <sstream>

#include "agent/l10n/l10n.h"
#include "fakes/recording_dialogs.h"

namespace halvo::app {
namespace {

class PresentStartupErrorTest : public ::testing::Test {
 protected:
  // The expected sentences are English, so the language is fixed here and the override is dropped
  // afterwards.
  void SetUp() override { l10n::set_language("en"); }
  void TearDown() override { l10n::set_language(std::nullopt); }
};

TEST_F(PresentStartupErrorTest, ShowsTheSentenceInADialogThenOnStandardError) {
  fakes::RecordingDialogs dialogs;
  std::ostringstream err;
  std::string err_while_open = "(dialog not shown)";
  // Copies standard error at the moment the dialog appears. If none appears, the placeholder stays
  // and the comparison with "" fails.
  dialogs.on_shown = [&] { err_while_open = err.str(); };

  present_startup_error(core::Error(core::ErrorKind::AlreadyRunning, "Halvo is already running."), dialogs, err);

  ASSERT_EQ(dialogs.shown.size(), 1u);
  EXPECT_EQ(dialogs.shown[0].title, "Could not open Halvo");
  EXPECT_EQ(dialogs.shown[0].text, "Halvo is already running.");
  EXPECT_TRUE(dialogs.shown[0].buttons.empty());
  EXPECT_EQ(err_while_open, "") << "standard error is written after the dialog closes";
  EXPECT_EQ(err.str(), "Halvo is already running.\n");
}

TEST_F(PresentStartupErrorTest, WithoutADisplayOnlyStandardErrorCarriesTheSentence) {
  fakes::RecordingDialogs dialogs(/*available=*/false);
  std::ostringstream err;
  // The wrapping sentence does not reach the user: the access error underneath decides the text.
  const auto denied = core::Error::from_errno(EACCES, "mkdir").wrap("Could not create the app folder.");

  present_startup_error(denied, dialogs, err);

  EXPECT_TRUE(dialogs.shown.empty());
  EXPECT_EQ(err.str(), "Access was denied for Halvo. Check app and folder permissions and try again.\n");
}

}  // namespace
}  // namespace halvo::app
