// Loading the interface module: only the module this build made, and one logger for the process.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "agent/desktop/linux/toolkit_loader.h"
#include "core/log.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace halvo::desktop {
namespace {

using testing::read_text;

namespace fs = std::filesystem;

TEST(ToolkitLoader, TheBuildRecordsTheBuildIdsOfItsOwnModules) {
  for (const auto& [module, expected] : {std::pair{HALVO_INTERFACE_MODULE, expected_toolkit_build_id()},
                                         std::pair{HALVO_WEB_PANELS_MODULE, expected_web_panels_build_id()}}) {
    SCOPED_TRACE(module);
    auto id = elf_build_id(module);
    ASSERT_TRUE(id) << id.error().full_text();
    EXPECT_EQ(id->size(), 40u);
    EXPECT_EQ(*id, expected);
  }
  EXPECT_NE(expected_toolkit_build_id(), expected_web_panels_build_id());
}

TEST(ToolkitLoader, ModulesAreLookedForBesideTheProgramOnly) {
  auto path = module_path("halvo-interface.so");
  ASSERT_TRUE(path) << path.error().full_text();
  EXPECT_EQ(*path, fs::read_symlink("/proc/self/exe").parent_path() / "halvo-interface.so");
}

TEST(ToolkitLoader, RefusesAMissingForeignOrBrokenModule) {
  testing::TempDir dir;
  std::ofstream(dir.path() / "text.so") << "not a program";
  // A real shared object, but not the one this build made: this test program's own file stands in.
  const fs::path foreign = fs::read_symlink("/proc/self/exe");
  struct Case {
    const char* name;
    fs::path module;
    std::string id;
    std::string reason;
  } cases[] = {
      {"missing", dir.path() / "halvo-interface.so", std::string(expected_toolkit_build_id()), "açılamadı"},
      {"not an ELF file", dir.path() / "text.so", std::string(expected_toolkit_build_id()), "bir ELF nesnesi değil"},
      {"another build", foreign, std::string(expected_toolkit_build_id()), "bu programın derlemesine ait değil"},
      {"another build id expected", HALVO_INTERFACE_MODULE, std::string(40, '0'), "bu programın derlemesine ait değil"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto loaded = load_toolkit(c.module, c.id);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().text(), "arayüz modülü yüklenemedi");
    EXPECT_NE(loaded.error().full_text().find(c.module.string()), std::string::npos) << loaded.error().full_text();
    EXPECT_NE(loaded.error().full_text().find(c.reason), std::string::npos) << loaded.error().full_text();
  }
}

// The module writes through the agent's logger: its line lands in the agent's own log file.
TEST(ToolkitLoader, TheModuleLogsIntoTheAgentsLog) {
  testing::TempDir data;
  setenv("HALVO_LOG", "debug", 1);
  log::init_log(data.path());
  auto loaded = load_toolkit(HALVO_INTERFACE_MODULE, expected_toolkit_build_id());
  ASSERT_TRUE(loaded) << loaded.error().full_text();
  EXPECT_NE(read_text(data.path() / "halvo.log").find(" DEBUG halvo::desktop: arayüz modülü hazır"), std::string::npos)
      << read_text(data.path() / "halvo.log");

  // Its dialogs work without a display too: none is available and nothing waits.
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  auto dialogs = (*loaded)->dialogs();
  EXPECT_FALSE(dialogs->available());
  dialogs->notify("Could not open Halvo", "Halvo is already running.");
  EXPECT_EQ(dialogs->ask("Halvo", "Move?", {"Move", "Not now"}), -1);
  EXPECT_FALSE((*loaded)->init());

  auto panels = load_web_panels(HALVO_WEB_PANELS_MODULE, expected_web_panels_build_id());
  ASSERT_TRUE(panels) << panels.error().full_text();
  EXPECT_NE(read_text(data.path() / "halvo.log").find(" DEBUG halvo::desktop: pencere modülü hazır"),
            std::string::npos);
  // Each module answers only to its own build id.
  EXPECT_FALSE(load_web_panels(HALVO_WEB_PANELS_MODULE, expected_toolkit_build_id()));
}

}  // namespace
}  // namespace halvo::desktop
