// The bundle layout and the removable volumes that the relocation and the updater both decide from.

#include "agent/install/bundle_place.h"

#include <gtest/gtest.h>

#include "install/bundle_fixture.h"
#include "support/temp_dir.h"

namespace halvo::install {
namespace {

namespace fs = std::filesystem;

TEST(BundleOfExecutable, NeedsTheExactLayoutOnDisk) {
  halvo::testing::TempDir temp;
  const fs::path dir = temp.path();
  testing::make_bundle(dir / "Halvo.app", "1.0.0");
  // These files exist, so their refusal must come from the folder names and not from a missing
  // file. "Halvo.apps" catches a check that looks for ".app" anywhere in the name.
  for (const char* other : {"Other.bundle/Contents/MacOS/halvo", "Halvo.apps/Contents/MacOS/halvo", "build/halvo"}) {
    testing::write_text(dir / other, "");
  }
  const struct {
    fs::path executable;
    std::optional<fs::path> bundle;
  } cases[] = {
      {dir / "Halvo.app/Contents/MacOS/halvo", dir / "Halvo.app"},
      {dir / "Halvo.app/Contents/MacOS/other", std::nullopt},
      {dir / "Other.bundle/Contents/MacOS/halvo", std::nullopt},
      {dir / "Halvo.apps/Contents/MacOS/halvo", std::nullopt},
      {dir / "Gone.app/Contents/MacOS/halvo", std::nullopt},
      {dir / "build/halvo", std::nullopt},
      {fs::read_symlink("/proc/self/exe"), std::nullopt},
      {"", std::nullopt},
  };
  // The table also covers files that do not exist, inside a real bundle and in one that was not
  // made, the running test program, which is real but in no bundle, and an empty path.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.executable);
    EXPECT_EQ(bundle_of_executable(c.executable), c.bundle);
  }
}

TEST(RemovableVolume, LiesUnderTheUsersMediaFolders) {
  const struct {
    fs::path path;
    std::string user;
    std::optional<fs::path> volume;
  } cases[] = {
      {"/media/ada/Halvo 0.1.12/Halvo.app", "ada", fs::path("/media/ada/Halvo 0.1.12")},
      {"/run/media/ada/HALVO/sub/Halvo.app", "ada", fs::path("/run/media/ada/HALVO")},
      {"/media/bob/HALVO/Halvo.app", "ada", std::nullopt},
      {"/media/ada", "ada", std::nullopt},
      {"/media/ada/../bob/HALVO/Halvo.app", "ada", std::nullopt},
      {"/mediax/ada/HALVO/Halvo.app", "ada", std::nullopt},
      {"/home/ada/Downloads/Halvo.app", "ada", std::nullopt},
      {"/Volumes/Halvo/Halvo.app", "ada", std::nullopt},
      {"/media/ada/HALVO/Halvo.app", "", std::nullopt},
  };
  // The volume is the folder directly below the user's, however deep the bundle lies:
  // HALVO/sub/Halvo.app gives HALVO. "/media/ada" alone names no volume, "/mediax" shares just its
  // first letters with "/media", and the path with ".." starts under ada but leads to bob. An
  // empty user name matches nothing.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(removable_volume_of(c.path, c.user), c.volume);
  }
}

}  // namespace
}  // namespace halvo::install
