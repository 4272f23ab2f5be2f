/*
 * Covers the desktop entry from its text to its place on disk: entry_text fills the template,
 * install writes the entry and the icons under a data home, and data_home picks that folder from
 * the environment. Entry text is judged by the external desktop-file-validate and by searching for
 * whole lines, and installed icons are compared with their sources under HALVO_DATA_DIR. Installs
 * go to temporary directories, but the data home test changes the environment of the whole process
 * and has to restore it.
 */
#include "agent/desktop/launcher.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "agent/desktop/desktop_files.h"
#include "agent/system/permissions.h"
#include "core/process.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace halvo::launcher {
namespace {

using testing::read_text;

namespace fs = std::filesystem;

// A newline at the very end adds no empty element: "a\nb\n" gives two lines.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Compares whole lines, so "Name=Halvo" is not satisfied by a longer name, nor an Exec line by one
// with extra arguments.
bool has_line(const std::string& text, const std::string& line) {
  const auto all = lines(text);
  return std::find(all.begin(), all.end(), line) != all.end();
}

// What desktop-file-validate says of the text; empty when it has nothing to say.
std::string validation(const fs::path& dir, const std::string& text) {
  const fs::path file = dir / "com.Halvo.Halvo.desktop";
  std::ofstream(file, std::ios::binary) << text;
  // The stream above is a temporary that closes at the end of its statement, so the validator
  // reads the complete file.
  const core::RunResult result = core::run_program({"desktop-file-validate", file.string()});
  // A validator that cannot be started gives a non-empty text, so the test fails instead of taking
  // the silence for approval. Output of a successful run is returned as well, which makes mere
  // warnings fail too.
  if (!result.started) return "desktop-file-validate did not start";
  return result.succeeded() ? result.output : "failed: " + result.output;
}

// A letter outside ASCII, a space, a mix of characters special to Exec lines, and a single
// backslash, which the source has to double.
const char* const kPrograms[] = {
    "/home/ayşe/Applications/Halvo.app/Contents/MacOS/halvo",
    "/home/a b/Applications/Halvo.app/Contents/MacOS/halvo",
    "/opt/R&D \"x\" $HOME `y` 100%/Halvo.app/Contents/MacOS/halvo",
    "/home/u/Applications/back\\slash/Halvo.app/Contents/MacOS/halvo",
};

TEST(LauncherEntry, ValidatesAndRunsTheProgramForEveryPath) {
  halvo::testing::TempDir temp;
  for (const char* program : kPrograms) {
    SCOPED_TRACE(program);
    const std::string text = entry_text(desktop::desktop_entry_template(), program);
    EXPECT_EQ(validation(temp.path(), text), "");
    // The expected value comes from the quoting function itself; its exact results are pinned by
    // the DesktopExecArgument cases in the permissions tests.
    EXPECT_TRUE(has_line(text, "Exec=" + permissions::desktop_exec_argument(program)));
    EXPECT_EQ(text.find("@EXEC@"), std::string::npos);
  }
}

TEST(LauncherEntry, NamesTheIconTheWindowsClassAndWhatKWinMustOffer) {
  // This path needs no quoting, so the Exec line can be written out literally below. KWin reads
  // X-KDE-Wayland-Interfaces to decide which restricted interfaces a program may use, so that line
  // has to survive edits of the template.
  const std::string text = entry_text(desktop::desktop_entry_template(), "/usr/bin/halvo");
  const char* const expected[] = {
      "[Desktop Entry]",
      "Type=Application",
      "Name=Halvo",
      "Comment=Use your phone as this computer's pointer, keyboard and media remote",
      "Comment[tr]=Telefonunuzu bu bilgisayarın faresi, klavyesi ve medya kumandası olarak kullanın",
      "Exec=/usr/bin/halvo",
      "Icon=com.Halvo.Halvo",
      "Categories=Utility;",
      "StartupWMClass=com.Halvo.Halvo",
      "X-KDE-Wayland-Interfaces=org_kde_kwin_fake_input",
  };
  for (const char* line : expected) {
    SCOPED_TRACE(line);
    EXPECT_TRUE(has_line(text, line));
  }
}

TEST(LauncherInstall, PutsTheEntryAndEveryIconUnderTheDataHome) {
  halvo::testing::TempDir temp;
  // Nothing here creates this program; install only has to record its path.
  const fs::path program = "/home/u/Applications/Halvo.app/Contents/MacOS/halvo";
  ASSERT_TRUE(install(temp.path(), program));
  EXPECT_TRUE(has_line(read_text(temp.path() / "applications/com.Halvo.Halvo.desktop"), "Exec=" + program.string()));
  const char* const icons[] = {"16x16", "22x22", "24x24", "32x32", "48x48", "64x64", "128x128", "256x256"};
  for (const char* size : icons) {
    SCOPED_TRACE(size);
    const std::string path = std::string("hicolor/") + size + "/apps/com.Halvo.Halvo.png";
    // Source and target share the same relative path, so one string serves for both sides.
    EXPECT_EQ(read_text(temp.path() / "icons" / path), read_text(fs::path(HALVO_DATA_DIR) / "icons" / path));
  }
  // The vector icons are listed by full path because the symbolic one also differs in its file
  // name.
  for (const char* path :
       {"hicolor/scalable/apps/com.Halvo.Halvo.svg", "hicolor/symbolic/apps/com.Halvo.Halvo-symbolic.svg"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(read_text(temp.path() / "icons" / path), read_text(fs::path(HALVO_DATA_DIR) / "icons" / path));
  }
}

// A file replaced by renaming a new one over it gets a different inode number, which shows a
// replacement even when the contents are equal. A failed stat gives 0.
ino_t inode(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

TEST(LauncherInstall, RewritesOnlyWhatChanged) {
  halvo::testing::TempDir temp;
  const fs::path entry = entry_path(temp.path());
  const fs::path icon = temp.path() / "icons/hicolor/48x48/apps/com.Halvo.Halvo.png";
  ASSERT_TRUE(install(temp.path(), "/a/Halvo.app/Contents/MacOS/halvo"));
  const ino_t first_entry = inode(entry);
  const ino_t first_icon = inode(icon);

  ASSERT_TRUE(install(temp.path(), "/a/Halvo.app/Contents/MacOS/halvo"));
  EXPECT_EQ(inode(entry), first_entry);
  EXPECT_EQ(inode(icon), first_icon);

  // A copy that moved: the entry follows it, and a damaged icon is put right.
  std::ofstream(icon, std::ios::binary) << "broken";
  // One call has to deal with both changes: the new program path alters the entry's text, while
  // the icon exists under the right name and differs only in content.
  ASSERT_TRUE(install(temp.path(), "/b/Halvo.app/Contents/MacOS/halvo"));
  EXPECT_TRUE(has_line(read_text(entry), "Exec=/b/Halvo.app/Contents/MacOS/halvo"));
  EXPECT_EQ(read_text(icon), read_text(fs::path(HALVO_DATA_DIR) / "icons/hicolor/48x48/apps/com.Halvo.Halvo.png"));
}

TEST(LauncherDataHome, FollowsXdgDataHomeOnlyWhenAbsolute) {
  struct Case {
    const char* xdg;
    const char* home;
    std::optional<fs::path> expected;
  };
  // A null pointer means the variable is unset. A relative XDG_DATA_HOME is passed over in favour
  // of HOME, and with neither variable there is no data home at all.
  const Case cases[] = {
      {"/x/data", "/home/u", fs::path("/x/data")},
      {"relative", "/home/u", fs::path("/home/u/.local/share")},
      {nullptr, "/home/u", fs::path("/home/u/.local/share")},
      {nullptr, nullptr, std::nullopt},
  };
  // Copied into strings at once, because the pointer getenv returns may become invalid when the
  // environment is changed below.
  const std::string saved_xdg = std::getenv("XDG_DATA_HOME") ? std::getenv("XDG_DATA_HOME") : "";
  const std::string saved_home = std::getenv("HOME") ? std::getenv("HOME") : "";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.xdg ? c.xdg : "(unset)");
    c.xdg ? ::setenv("XDG_DATA_HOME", c.xdg, 1) : ::unsetenv("XDG_DATA_HOME");
    c.home ? ::setenv("HOME", c.home, 1) : ::unsetenv("HOME");
    // EXPECT rather than ASSERT: a failed row must not leave the test before the variables are
    // restored.
    EXPECT_EQ(data_home(), c.expected);
  }
  // An unset and an empty XDG_DATA_HOME are both saved as an empty string, and both end up unset
  // here.
  saved_xdg.empty() ? ::unsetenv("XDG_DATA_HOME") : ::setenv("XDG_DATA_HOME", saved_xdg.c_str(), 1);
  ::setenv("HOME", saved_home.c_str(), 1);
}

}  // namespace
}  // namespace halvo::launcher
