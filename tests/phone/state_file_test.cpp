/*
 * Saves a phone state to a temporary file, checks the file's mode and loads the state back field
 * by field. A second test separates a file that is not there from one whose content has the wrong
 * type.
 */
#include "halvo-phone/state_file.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "core/files.h"
#include "support/temp_dir.h"

namespace halvo::phone {
namespace {

TEST(PhoneState, SavedOwnerOnlyAndReadBack) {
  halvo::testing::TempDir dir;
  // Nothing has created "sub" yet, so the save has to make the folder itself.
  const auto path = dir.path() / "sub" / "state.json";
  const PhoneState state{"127.0.0.1", 47621, "phone-1", "Test", "secret", std::string(64, 'b')};
  ASSERT_TRUE(save_state(path, state));

  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  // The mask drops the file type bits, which st_mode carries too.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  auto loaded = load_state(path);
  ASSERT_TRUE(loaded && *loaded);
  EXPECT_EQ((*loaded)->host, "127.0.0.1");
  EXPECT_EQ((*loaded)->port, 47621);
  EXPECT_EQ((*loaded)->client_id, "phone-1");
  EXPECT_EQ((*loaded)->client_name, "Test");
  EXPECT_EQ((*loaded)->token, "secret");
  EXPECT_EQ((*loaded)->fingerprint, std::string(64, 'b'));
}

TEST(PhoneState, MissingFileIsNoStateAndAMistypedOneAnError) {
  halvo::testing::TempDir dir;
  auto missing = load_state(dir.path() / "none.json");
  // There are two layers: the outer one tells whether loading worked, the inner one whether a
  // state was found.
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
  ASSERT_TRUE(core::write_atomic(dir.path() / "bad.json", R"({"token": 5})"));
  auto bad = load_state(dir.path() / "bad.json");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().is(core::ErrorKind::Parse));
}

}  // namespace
}  // namespace halvo::phone
