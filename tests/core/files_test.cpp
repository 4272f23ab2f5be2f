/*
 * Exercises the file helpers on a real file system, in a fresh temporary folder for each test.
 * Beyond the normal results it checks what failures leave behind: the old content intact, no
 * temporary file beside the target, and an error that still carries its OS code. Some tests change
 * process-wide state, namely the umask, the file size limit and a signal handler, and put it back
 * before their next assertion can return early.
 */
#include "core/files.h"

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <optional>

#include <gtest/gtest.h>

namespace halvo::core {
namespace {

namespace fs = std::filesystem;

class FilesTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "halvo-files-XXXXXX").string();
    // mkdtemp replaces the six X characters in place, so the path is read from the buffer only
    // after the call.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The temporary stream closes at the end of the statement, so the text is in the file before the
  // next call reads it.
  static void put(const fs::path& p, const std::string& text) { std::ofstream(p) << text; }
  // Counts direct children, hidden ones included, which is how a forgotten temporary file shows
  // up.
  static std::size_t entries(const fs::path& dir) {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
  }

  fs::path dir_;
};

TEST_F(FilesTest, CreateDirsMakesEveryMissingParentAndAcceptsExisting) {
  fs::path deep = dir_ / "a" / "b" / "c";
  ASSERT_TRUE(create_dirs(deep));
  EXPECT_TRUE(fs::is_directory(deep));
  EXPECT_TRUE(create_dirs(deep));
}

TEST_F(FilesTest, CreateDirsUnderARegularFileFailsWithItsOsError) {
  put(dir_ / "file", "x");
  auto made = create_dirs(dir_ / "file" / "sub");
  ASSERT_FALSE(made);
  EXPECT_TRUE(made.error().is(ErrorKind::Io));
  EXPECT_EQ(made.error().os_code(), std::errc::not_a_directory);
  // Neither path exists as a folder, but the cause is a file in the way, and that must not be
  // reported as absence.
  EXPECT_FALSE(made.error().is(ErrorKind::NotFound));
}

TEST_F(FilesTest, ReadFileReturnsTheWholeContent) {
  std::string big(100000, 'q');
  // The marker sits past the first 100000 bytes, so a read that stops after one buffer loses it.
  big += "son";
  put(dir_ / "f", big);
  auto read = read_file(dir_ / "f");
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, big);
}

TEST_F(FilesTest, ReadFileOfAMissingFileIsNotFound) {
  auto read = read_file(dir_ / "missing.json");
  ASSERT_FALSE(read);
  EXPECT_TRUE(read.error().is(ErrorKind::NotFound));
  EXPECT_NE(read.error().full_text().find("missing.json"), std::string::npos);
}

// A record is read only from a regular file of bounded size: a link to a device would be read
// without end, and a pipe would block the reader until someone writes to it.
TEST_F(FilesTest, ReadFileLimitedReadsOnlyABoundedRegularFile) {
  put(dir_ / "fits", std::string(100, 'x'));
  put(dir_ / "over", std::string(101, 'x'));
  put(dir_ / "empty", "");
  // With no writer on the pipe, a plain blocking open for reading would hang this test instead of
  // failing it.
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", dir_ / "zero");
  fs::create_symlink(dir_ / "fits", dir_ / "link");
  fs::create_directory(dir_ / "folder");
  struct Case {
    const char* name;
    std::optional<std::size_t> read;  // the size read; nullopt for an error
    ErrorKind kind;
  } cases[] = {
      {"fits", 100, ErrorKind::Other},
      {"link", 100, ErrorKind::Other},
      {"empty", 0, ErrorKind::Other},
      {"over", std::nullopt, ErrorKind::Parse},
      {"fifo", std::nullopt, ErrorKind::Parse},
      {"zero", std::nullopt, ErrorKind::Parse},
      {"folder", std::nullopt, ErrorKind::Parse},
      {"missing", std::nullopt, ErrorKind::NotFound},
  };
  // The limit is inclusive: 100 bytes are read and 101 are refused. Links are followed and judged
  // by their target, so "link" reads like "fits" while "zero" is refused as a device. For the rows
  // that succeed, the kind is not looked at.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto text = read_file_limited(dir_ / c.name, 100);
    if (c.read) {
      ASSERT_TRUE(text) << text.error().full_text();
      EXPECT_EQ(text->size(), *c.read);
    } else {
      ASSERT_FALSE(text);
      EXPECT_TRUE(text.error().is(c.kind)) << text.error().full_text();
    }
  }
}

TEST_F(FilesTest, WriteAtomicReplacesTheContentAndLeavesNoTemporaryFile) {
  fs::path target = dir_ / "settings.json";
  // The old text is longer than the new, so an overwrite in place without truncation would leave
  // its tail visible.
  put(target, "old content that is longer than the new one");
  ASSERT_TRUE(write_atomic(target, "new"));
  EXPECT_EQ(*read_file(target), "new");
  EXPECT_EQ(entries(dir_), 1u);
}

TEST_F(FilesTest, WriteAtomicCreatesMissingParentsAndAppliesTheMode) {
  fs::path target = dir_ / "x" / "y" / "identity.json";
  ASSERT_TRUE(write_atomic(target, "{}", 0600));
  EXPECT_EQ(*read_file(target), "{}");
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  // The mask removes the file type bits that st_mode also carries.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Records hold keys and phone tokens: without a mode of its own a record is the user's alone,
// whatever the umask lets through.
TEST_F(FilesTest, WriteAtomicKeepsARecordToItsUser) {
  // With an umask of 0 nothing is filtered, so the mode seen below is the one write_atomic chose.
  // The umask belongs to the whole process and is restored before the first assertion, which could
  // leave the test early.
  const mode_t old = ::umask(0);
  auto written = write_atomic(dir_ / "paired.json", "{}");
  ::umask(old);
  ASSERT_TRUE(written);
  struct stat st {};
  ASSERT_EQ(::stat((dir_ / "paired.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(FilesTest, CreatePrivateDirMakesANewFolderOrTightensAnExistingOne) {
  struct Case {
    const char* name;
    int existing;  // -1: absent
  } cases[] = {{"new", -1}, {"loose", 0755}, {"world-writable", 0777}, {"already private", 0700}, {"closed", 0500}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // For the absent case the parent c.name is missing as well, so the call has to create both
    // levels.
    const fs::path folder = dir_ / c.name / "com.Halvo.Halvo";
    if (c.existing >= 0) {
      ASSERT_TRUE(fs::create_directories(folder));
      // The mode given at creation passes through the umask, so chmod sets the exact starting
      // value.
      ASSERT_EQ(::chmod(folder.c_str(), static_cast<mode_t>(c.existing)), 0);
    }
    ASSERT_TRUE(create_private_dir(folder));
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    // Tightening removes group and other access and never adds owner rights: 0755 becomes 0700,
    // while 0500 stays 0500.
    const unsigned expected = c.existing < 0 ? 0700u : static_cast<unsigned>(c.existing) & 0700u;
    EXPECT_EQ(st.st_mode & 0777, expected);
    ::chmod(folder.c_str(), 0700);
  }
}

TEST_F(FilesTest, CreatePrivateDirOverAFileFails) {
  put(dir_ / "file", "x");
  EXPECT_FALSE(create_private_dir(dir_ / "file"));
}

TEST_F(FilesTest, WriteAtomicUnderARegularFileFails) {
  put(dir_ / "file", "x");
  auto written = write_atomic(dir_ / "file" / "sub" / "a.json", "{}");
  ASSERT_FALSE(written);
  // The code is on the outermost error here, whereas a write that fails midway carries it one
  // layer down, on the cause.
  EXPECT_EQ(written.error().os_code(), std::errc::not_a_directory);
  EXPECT_EQ(*read_file(dir_ / "file"), "x");
}

// A write that fails half-way (here: the file size limit) must leave the old record and no litter.
TEST_F(FilesTest, WriteAtomicFailingMidWriteKeepsTheOldFileAndRemovesTheTemporary) {
  fs::path target = dir_ / "paired.json";
  put(target, "old");
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // Crossing the limit raises SIGXFSZ, which ends the process by default. When it is ignored, the
  // write fails with EFBIG instead, and that is the error this test needs.
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  // Only the soft limit drops, so an unprivileged process can raise it again. The 4096 bytes
  // written below go well past these 16.
  small.rlim_cur = 16;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto written = write_atomic(target, std::string(4096, 'n'));
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, old_handler);

  ASSERT_FALSE(written);
  // Without a cause this compares an empty code, so the test fails cleanly instead of following a
  // null pointer.
  EXPECT_EQ(written.error().cause() ? written.error().cause()->os_code() : std::error_code(),
            std::errc::file_too_large);
  EXPECT_NE(written.error().full_text().find("paired.json"), std::string::npos);
  EXPECT_EQ(*read_file(target), "old");
  EXPECT_EQ(entries(dir_), 1u);
}

TEST_F(FilesTest, WriteAtomicOverADirectoryFailsAndRemovesTheTemporary) {
  fs::path target = dir_ / "taken";
  // The inner folder keeps the target non-empty, and its survival shows that nothing was removed
  // to make room.
  ASSERT_TRUE(create_dirs(target / "inner"));
  auto written = write_atomic(target, "data");
  ASSERT_FALSE(written);
  EXPECT_TRUE(written.error().is(ErrorKind::Io));
  EXPECT_TRUE(fs::is_directory(target / "inner"));
  // The one entry is the directory itself.
  EXPECT_EQ(entries(dir_), 1u);
}

}  // namespace
}  // namespace halvo::core
