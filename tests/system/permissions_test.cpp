/*
 * Starts with the pure text helpers, which recognise the background flag and escape program paths
 * for XML and for desktop entries, and then takes the login item through its life on disk. There
 * set_launch_on_login writes or removes the file at autostart_path, and launch_on_login_enabled
 * judges the state from the same folder and program path. The config folder is passed in, so these
 * tests work inside a temporary directory.
 */
#include "agent/system/permissions.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "agent/l10n/l10n.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace halvo::permissions {
namespace {

using testing::read_text;

TEST(BackgroundStart, RecognisesTheExactFlagAnywhereAfterTheProgramName) {
  struct Case {
    std::vector<std::string> args;
    bool background;
  };
  // The list holds only what follows the program name. The flag must match as a whole and in case,
  // so a value attached to it does not count.
  const Case cases[] = {
      {{}, false},
      {{"--background"}, true},
      {{"--after-update", "--background"}, true},
      {{"--Background"}, false},
      {{"--background=1"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    EXPECT_EQ(background_start(c.args), c.background);
  }
}

TEST(XmlEscape, ReplacesTheAmpersandFirst) {
  EXPECT_EQ(xml_escape("a&b<c>d\"e'f"), "a&amp;b&lt;c&gt;d&quot;e&apos;f");
  // Text that looks escaped is escaped again, so a reader gets back the literal "&lt;". Replacing
  // the ampersand last would instead damage the entities just made: "<" would end as "&amp;lt;".
  EXPECT_EQ(xml_escape("&lt;"), "&amp;lt;");
}

TEST(LaunchAgentText, IsNineLinesWithTheEscapedPath) {
  const std::string text = launch_agent_text("/Apps/R&D/Halvo.app/Contents/MacOS/halvo");
  // Eight line breaks with none at the end make nine lines.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 8);
  EXPECT_NE(text.back(), '\n');
  EXPECT_TRUE(
      text.starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC "
                       "\"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                       "<plist version=\"1.0\"><dict>\n<key>Label</key><string>com.halvo.agent</string>\n"));
  EXPECT_NE(text.find("\n<key>ProgramArguments</key><array><string>/Apps/R&amp;D/Halvo.app/Contents/MacOS/halvo"
                      "</string><string>--background</string></array>\n<key>RunAtLoad</key><true/>\n</dict></plist>"),
            std::string::npos);
  // The byte FF cannot occur in UTF-8, which the header declares, so it is replaced by U+FFFD,
  // encoded as EF BF BD.
  EXPECT_NE(launch_agent_text("/a\xff/halvo").find("/a\xEF\xBF\xBD/halvo"), std::string::npos);
}

TEST(DesktopExecArgument, QuotesAndEscapesByTheDesktopEntryRules) {
  struct Case {
    std::string argument;
    std::string value;
  };
  // Two layers of escaping apply. Quoting puts a backslash before a quote, dollar sign or
  // backslash, and the entry's string rules then double every backslash: "$" becomes two
  // backslashes and "$", and one backslash becomes four. A percent sign is doubled without needing
  // quotes, while a space or "&" needs only the quotes.
  const Case cases[] = {
      {"/usr/bin/halvo", "/usr/bin/halvo"},           {"/opt/My Apps/halvo", "\"/opt/My Apps/halvo\""},
      {"/opt/a\"b/halvo", "\"/opt/a\\\\\"b/halvo\""}, {"/opt/$HOME/halvo", "\"/opt/\\\\$HOME/halvo\""},
      {"/opt/a\\b", "\"/opt/a\\\\\\\\b\""},           {"/opt/100%/halvo", "/opt/100%%/halvo"},
      {"/opt/R&D/halvo", "\"/opt/R&D/halvo\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argument);
    EXPECT_EQ(desktop_exec_argument(c.argument), c.value);
  }
}

class LoginItemTest : public ::testing::Test {
 protected:
  // Must stay the first member: the two paths below are initialised from it, in order of
  // declaration.
  halvo::testing::TempDir temp;
  std::filesystem::path config = temp.path() / "config";
  std::filesystem::path program = temp.path() / "R&D apps" / "it's \"here\"" / "halvo";
};

TEST_F(LoginItemTest, AnAwkwardPathRoundTripsThroughTheEntry) {
  EXPECT_FALSE(launch_on_login_enabled(config, program));
  ASSERT_TRUE(set_launch_on_login(true, config, program));
  EXPECT_TRUE(launch_on_login_enabled(config, program));
  const std::string text = read_text(autostart_path(config));
  EXPECT_NE(text.find("Exec=" + autostart_exec(program.string()) + "\n"), std::string::npos);
  // The flag stands last on the line, outside the quoted path, so it reaches the program as an
  // argument of its own.
  EXPECT_NE(text.find(" --background\n"), std::string::npos);
  EXPECT_EQ(autostart_path(config), config / "autostart" / "com.halvo.agent.desktop");
}

TEST_F(LoginItemTest, AMovedProgramCountsAsDisabled) {
  ASSERT_TRUE(set_launch_on_login(true, config, program));
  EXPECT_FALSE(launch_on_login_enabled(config, temp.path() / "elsewhere" / "halvo"));
  // The recorded path is a prefix of this one, so a comparison by prefix would wrongly report the
  // item as enabled.
  EXPECT_FALSE(launch_on_login_enabled(config, program.string() + "2"));
}

TEST_F(LoginItemTest, DisablingRemovesTheEntryAndSucceedsWithoutOne) {
  ASSERT_TRUE(set_launch_on_login(true, config, program));
  ASSERT_TRUE(set_launch_on_login(false, config, program));
  EXPECT_FALSE(std::filesystem::exists(autostart_path(config)));
  // The entry is already gone, and turning the item off again still counts as success.
  EXPECT_TRUE(set_launch_on_login(false, config, program));
  EXPECT_FALSE(std::filesystem::exists(autostart_path(config)));
}

TEST_F(LoginItemTest, AnUnwritableConfigFolderIsAnError) {
  // A regular file stands where the config folder should be, so no folder can be made beneath it,
  // even when the tests run as root.
  std::ofstream(temp.path() / "file") << "x";
  EXPECT_FALSE(set_launch_on_login(true, temp.path() / "file", program));
}

TEST(AccessibilityText, SaysWhetherInputCanBeInjected) {
  // Set first because the phrases searched for are English.
  l10n::set_language("en");
  EXPECT_NE(accessibility_text(false).find("X11 session with the XTest extension"), std::string::npos);
  EXPECT_NE(accessibility_text(true).find("can send"), std::string::npos);
}

}  // namespace
}  // namespace halvo::permissions
