/*
 * Checks entry_with_fake_input, which takes the text of a desktop entry, or nullopt for none, and
 * a program path, and returns the text to write, or nullopt when the entry can stay. A table
 * covers the states an entry can be found in, and a second test covers a path that needs quoting.
 */
#include "input/linux/wayland/kwin/kwin_entry.h"

#include <gtest/gtest.h>

namespace halvo::input::wayland::kwin {
namespace {

// The entries in the table spell this path out, so a change here has to be made there too.
constexpr char kProgram[] = "/opt/Halvo.app/Contents/MacOS/halvo";

struct Case {
  const char* name;
  std::optional<std::string> current;
  std::optional<std::string> expected;  // nullopt: left as it is
};

// Whole texts are compared, so line order and blank lines count. A new key goes at the end of the
// Desktop Entry group, right before the next group's header. When Exec names another program only
// the program is replaced: /old/halvo --flag keeps its --flag.
const Case kCases[] = {
    {"no entry: a minimal one, hidden from menus", std::nullopt,
     "[Desktop Entry]\nType=Application\nName=Halvo\nExec=/opt/Halvo.app/Contents/MacOS/halvo\nNoDisplay=true\n"
     "X-KDE-Wayland-Interfaces=org_kde_kwin_fake_input\n"},
    {"the launcher's entry: the key is added, every other line kept",
     "[Desktop Entry]\nType=Application\nName=Halvo\nName[tr]=Halvo\nExec=/opt/Halvo.app/Contents/MacOS/halvo\n"
     "Icon=com.Halvo.Halvo\n\n[Desktop Action Quit]\nName=Quit\nExec=/bin/true\n",
     "[Desktop Entry]\nType=Application\nName=Halvo\nName[tr]=Halvo\nExec=/opt/Halvo.app/Contents/MacOS/halvo\n"
     "Icon=com.Halvo.Halvo\n\nX-KDE-Wayland-Interfaces=org_kde_kwin_fake_input\n[Desktop Action Quit]\nName=Quit\n"
     "Exec=/bin/true\n"},
    {"already vouched for: untouched",
     "[Desktop Entry]\nExec=/opt/Halvo.app/Contents/MacOS/halvo %u\nX-KDE-Wayland-Interfaces=org_kde_kwin_fake_input\n",
     std::nullopt},
    {"other interfaces listed: ours joins them with a comma, as KWin splits them",
     "[Desktop "
     "Entry]\nExec=/opt/Halvo.app/Contents/MacOS/halvo\nX-KDE-Wayland-Interfaces=zkde_screencast_unstable_v1\n",
     "[Desktop Entry]\nExec=/opt/Halvo.app/Contents/MacOS/halvo\n"
     "X-KDE-Wayland-Interfaces=zkde_screencast_unstable_v1,org_kde_kwin_fake_input\n"},
    {"listed among others already",
     "[Desktop Entry]\nExec=\"/opt/Halvo.app/Contents/MacOS/halvo\"\nX-KDE-Wayland-Interfaces=a, "
     "org_kde_kwin_fake_input\n",
     std::nullopt},
    {"a semicolon list is not one KWin reads: ours is added",
     "[Desktop Entry]\nExec=/opt/Halvo.app/Contents/MacOS/halvo\nX-KDE-Wayland-Interfaces=org_kde_kwin_fake_input;\n",
     "[Desktop Entry]\nExec=/opt/Halvo.app/Contents/MacOS/halvo\n"
     "X-KDE-Wayland-Interfaces=org_kde_kwin_fake_input;,org_kde_kwin_fake_input\n"},
    {"an Exec naming another program (an old place): KWin matches by path, so it names this one",
     "[Desktop Entry]\nExec=/old/halvo --flag\nX-KDE-Wayland-Interfaces=org_kde_kwin_fake_input\n",
     "[Desktop Entry]\nExec=/opt/Halvo.app/Contents/MacOS/halvo --flag\n"
     "X-KDE-Wayland-Interfaces=org_kde_kwin_fake_input\n"},
    {"a bare program name is not matched (KWin does not search PATH)",
     "[Desktop Entry]\nExec=halvo\nX-KDE-Wayland-Interfaces=org_kde_kwin_fake_input\n",
     "[Desktop Entry]\nExec=/opt/Halvo.app/Contents/MacOS/halvo\nX-KDE-Wayland-Interfaces=org_kde_kwin_fake_input\n"},
    {"no Desktop Entry group: not an entry at all, replaced by a minimal one", "garbage\n",
     "[Desktop Entry]\nType=Application\nName=Halvo\nExec=/opt/Halvo.app/Contents/MacOS/halvo\nNoDisplay=true\n"
     "X-KDE-Wayland-Interfaces=org_kde_kwin_fake_input\n"},
};

TEST(KwinEntry, BringsTheEntryUpToDate) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Comparing the optionals tells an entry left alone from one rewritten with the same text.
    EXPECT_EQ(entry_with_fake_input(c.current, kProgram), c.expected);
  }
}

// Unquoted, the Exec line would split at the space into the program /home/a and the argument
// b/halvo.
TEST(KwinEntry, QuotesAProgramPathWithSpaces) {
  const auto entry = entry_with_fake_input(std::nullopt, "/home/a b/halvo");
  ASSERT_TRUE(entry);
  EXPECT_NE(entry->find("Exec=\"/home/a b/halvo\"\n"), std::string::npos);
  // Feeds the result back in: the quoted path must be recognised as the same program, or an
  // up-to-date entry would be rewritten on each run.
  EXPECT_EQ(entry_with_fake_input(*entry, "/home/a b/halvo"), std::nullopt);
}

}  // namespace
}  // namespace halvo::input::wayland::kwin
