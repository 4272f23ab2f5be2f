// Unpacking the update archive: a good bundle comes out with its modes and links, and every entry
// that could reach outside the stage or fill the disk is refused.

#include "agent/updater/install/archive.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "support/temp_dir.h"
#include "updater/install/bundle_kit.h"

namespace halvo::updater::platform {
namespace {

namespace fs = std::filesystem;
using testing::ZipEntry;
using Type = ZipEntry::Type;

class ExtractZip : public ::testing::Test {
 protected:
  fs::path stage() {
    fs::create_directories(dir.path() / "stage");
    return dir.path() / "stage";
  }
  halvo::testing::TempDir dir;
};

TEST_F(ExtractZip, KeepsModesAndLinks) {
  const fs::path bundle = testing::make_bundle(dir.path() / "src", {});
  testing::write_zip(dir.path() / "a.zip", testing::entries_of(bundle));
  ASSERT_TRUE(extract_zip(dir.path() / "a.zip", stage()));
  const fs::path out = dir.path() / "stage/Halvo.app";
  struct stat st {};
  ASSERT_EQ(::stat((out / "Contents/MacOS/halvo").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_EQ(fs::read_symlink(out / "Contents/Resources/link"), "page.html");
  EXPECT_EQ(testing::read_text(out / "Contents/Info.plist"), testing::read_text(bundle / "Contents/Info.plist"));
}

// A bundle published with loose modes must not hand other users write access to the program: the
// umask takes away what the user withholds, also from a folder made earlier as a parent.
TEST_F(ExtractZip, GrantsNoMoreThanTheUmaskAllows) {
  struct Case {
    mode_t umask;
    unsigned entry;      // of every file and directory in the archive
    unsigned file;       // on disk
    unsigned directory;  // on disk
  } cases[] = {{022, 0777, 0755, 0755}, {022, 0666, 0644, 0744}, {077, 0755, 0700, 0700}, {027, 0775, 0750, 0750}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::oct << "umask " << c.umask << ", entries " << c.entry);
    halvo::testing::TempDir scratch;
    fs::create_directories(scratch.path() / "stage");
    testing::write_zip(scratch.path() / "a.zip", {{"Halvo.app/Contents/halvo", Type::File, "x", c.entry},
                                                  {"Halvo.app/Contents", Type::Directory, "", c.entry},
                                                  {"Halvo.app/Resources", Type::Directory, "", c.entry}});
    const mode_t old = ::umask(c.umask);
    const auto extracted = extract_zip(scratch.path() / "a.zip", scratch.path() / "stage");
    ::umask(old);
    ASSERT_TRUE(extracted) << extracted.error().full_text();
    const fs::path out = scratch.path() / "stage/Halvo.app";
    const std::pair<fs::path, unsigned> expected[] = {{out / "Contents/halvo", c.file},
                                                      {out / "Contents", c.directory},
                                                      {out / "Resources", c.directory}};
    for (const auto& [path, mode] : expected) {
      struct stat st {};
      ASSERT_EQ(::stat(path.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, mode) << path;
    }
  }
}

TEST_F(ExtractZip, RefusesEntriesThatLeaveTheStageOrAreNotPlainFiles) {
  struct Case {
    const char* what;
    std::vector<ZipEntry> entries;
  };
  const Case cases[] = {
      {"absolute path", {{"/tmp/halvo-escape", Type::File, "x"}}},
      {"dot-dot", {{"Halvo.app/../../escape", Type::File, "x"}}},
      {"link leaving the stage", {{"Halvo.app", Type::Directory}, {"Halvo.app/out", Type::Link, "../../.."}}},
      {"absolute link", {{"Halvo.app", Type::Directory}, {"Halvo.app/out", Type::Link, "/etc"}}},
      {"write through a link",
       {{"Halvo.app", Type::Directory}, {"Halvo.app/in", Type::Link, "."}, {"Halvo.app/in/x", Type::File, "x"}}},
      {"device", {{"Halvo.app", Type::Directory}, {"Halvo.app/tty", Type::Device}}},
      {"same file twice", {{"Halvo.app/a", Type::File, "x"}, {"Halvo.app/a", Type::File, "y"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    halvo::testing::TempDir scratch;
    fs::create_directories(scratch.path() / "stage");
    testing::write_zip(scratch.path() / "a.zip", c.entries);
    EXPECT_FALSE(extract_zip(scratch.path() / "a.zip", scratch.path() / "stage"));
  }
  EXPECT_FALSE(fs::exists("/tmp/halvo-escape"));
}

// The ZIP reader itself turns a pipe into an empty file; either way no pipe reaches the disk.
TEST_F(ExtractZip, NeverCreatesAPipe) {
  testing::write_zip(dir.path() / "a.zip", {{"Halvo.app", Type::Directory}, {"Halvo.app/fifo", Type::Fifo}});
  const auto result = extract_zip(dir.path() / "a.zip", stage());
  struct stat st {};
  if (result && ::lstat((dir.path() / "stage/Halvo.app/fifo").c_str(), &st) == 0) {
    EXPECT_TRUE(S_ISREG(st.st_mode));
  }
}

TEST_F(ExtractZip, RefusesMoreContentThanTheCap) {
  testing::write_zip(dir.path() / "a.zip", {{"big", Type::File, std::string(5000, 'x')}});
  EXPECT_FALSE(extract_zip(dir.path() / "a.zip", stage(), {.max_bytes = 4096}));
  EXPECT_TRUE(extract_zip(dir.path() / "a.zip", dir.path(), {.max_bytes = 5000}));
}

TEST_F(ExtractZip, RefusesWhatIsNoZipArchive) {
  testing::write_text(dir.path() / "a.zip", "not an archive");
  EXPECT_FALSE(extract_zip(dir.path() / "a.zip", stage()));
  EXPECT_FALSE(extract_zip(dir.path() / "missing.zip", stage()));
}

}  // namespace
}  // namespace halvo::updater::platform
