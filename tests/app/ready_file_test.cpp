/*
 * Checks the small text file that announces the running agent's port, fingerprint and process id.
 * ready_file_path derives its place from the runtime directory, and write_ready_file creates it
 * there and returns an object whose end removes it again. The tests work on real temporary
 * directories, since the rules concern real permissions and links.
 */
#include "agent/app/ready_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "support/files.h"
#include "support/temp_dir.h"

namespace halvo::app {
namespace {

namespace fs = std::filesystem;

// Permission bits of the entry itself: lstat does not follow a link. A failed call gives 0, which
// matches neither of the modes expected below.
unsigned mode_of(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 0777 : 0;
}

TEST(ReadyFile, TextNamesPortFingerprintAndProcessOneALine) {
  EXPECT_EQ(ready_text(47291, "ab12", 4242), "port=47291\nfingerprint=ab12\npid=4242\n");
}

TEST(ReadyFile, LivesInTheRuntimeDirectoryOnlyWhenThatIsAnAbsolutePath) {
  struct Case {
    const char* runtime_dir;
    std::optional<fs::path> expected;
  } cases[] = {
      {nullptr, std::nullopt},
      {"", std::nullopt},
      {"run/user/1000", std::nullopt},
      {"/run/user/1000", fs::path("/run/user/1000/halvo/ready")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.runtime_dir != nullptr ? c.runtime_dir : "(unset)");
    EXPECT_EQ(ready_file_path(c.runtime_dir), c.expected);
  }
}

TEST(ReadyFile, IsWrittenForThisUserAloneAndRemovedWithItsObject) {
  testing::TempDir temp;
  const fs::path runtime = temp.path() / "run";
  fs::create_directory(runtime);
  // create_directory leaves the mode to the umask (022 would give 0755), so 0700 is set
  // explicitly.
  fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
  const fs::path path = runtime / "halvo" / "ready";
  {
    auto ready = write_ready_file(path, "port=1\n");
    ASSERT_TRUE(ready) << ready.error().full_text();
    EXPECT_EQ(testing::read_text(path), "port=1\n");
    EXPECT_EQ(mode_of(path), 0600u);
    EXPECT_EQ(mode_of(path.parent_path()), 0700u);
  }
  EXPECT_FALSE(fs::exists(path));
}

// A runtime directory others may write, or a link in its place, is not one the XDG rules describe:
// another user could read the file there or swap it.
TEST(ReadyFile, IsRefusedUnderARuntimeDirectoryThatIsNotPrivate) {
  testing::TempDir temp;
  const fs::path open = temp.path() / "open";
  fs::create_directory(open);
  fs::permissions(open, fs::perms::all, fs::perm_options::replace);
  const fs::path real = temp.path() / "real";
  fs::create_directory(real);
  fs::permissions(real, fs::perms::owner_all, fs::perm_options::replace);
  // The link's target is private, so the link itself is the only ground for refusing this case.
  const fs::path link = temp.path() / "link";
  fs::create_directory_symlink(real, link);
  for (const fs::path& runtime : {open, link, temp.path() / "missing"}) {
    SCOPED_TRACE(runtime.string());
    EXPECT_FALSE(write_ready_file(runtime / "halvo" / "ready", "port=1\n"));
    // exists() follows links, so for `link` this also shows that nothing was created inside
    // `real`.
    EXPECT_FALSE(fs::exists(runtime / "halvo"));
  }
}

}  // namespace
}  // namespace halvo::app
