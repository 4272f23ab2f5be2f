// The interface libraries in the real program: mapped only when an interface runs, and taken only
// from the module built with the program.

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/agent_harness.h"

namespace halvo::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Child;
using testing::EXIT_LIMIT;

constexpr const char* INTERFACE_LIBRARIES[] = {"/halvo-interface.so", "/libgtk-3.so", "/libwebkit2gtk-4.1.so",
                                               "/libayatana-appindicator3.so"};

std::string maps_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/maps");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class InterfaceModule : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::inside_test_keyring()) GTEST_SKIP() << "needs scripts/services/keyring";
    agent.write_settings();
    display = std::make_unique<testing::VirtualDisplay>(agent.root() / "xvfb");
    ASSERT_FALSE(display->name().empty()) << "Xvfb did not start";
  }

  // The program with its interface at login (tray icon, window hidden) on the test's display.
  testing::ChildOptions with_interface(const fs::path& program) {
    auto options = agent.options({"--background"}, display->name());
    options.argv[0] = program.string();
    options.env["HALVO_NO_TRAY"] = std::nullopt;
    options.env["GDK_BACKEND"] = "x11";
    options.env["XDG_CONFIG_HOME"] = (agent.root() / "config").string();
    options.env["XDG_CACHE_HOME"] = (agent.root() / "cache").string();
    options.env["MESA_SHADER_CACHE_DISABLE"] = "true";
    return options;
  }

  // A directory holding a link to the built program, and `module` as its interface module (none
  // when empty), as an installation that lost or swapped the module would look.
  fs::path program_beside(const std::string& name, const std::optional<fs::path>& module) {
    const fs::path dir = agent.root() / name;
    fs::create_directories(dir);
    fs::create_hard_link(HALVO_BINARY, dir / "halvo");
    if (module) fs::copy_file(*module, dir / "halvo-interface.so");
    return dir / "halvo";
  }

  testing::TestAgent agent;
  std::unique_ptr<testing::VirtualDisplay> display;
};

TEST_F(InterfaceModule, OnlyARunWithAnInterfaceMapsTheInterfaceLibraries) {
  struct Case {
    const char* name;
    bool interface;
  } cases[] = {{"headless", false}, {"tray at login", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto child = c.interface ? agent.start_with(with_interface(HALVO_BINARY)) : agent.start({}, display->name());
    ASSERT_TRUE(agent.wait_for_starts(*child, agent.starts_logged() + 1)) << child->err();
    if (c.interface) {
      // The module comes in as the interface's loop starts, just after the start line.
      EXPECT_TRUE(testing::eventually(
          [&] { return maps_of(child->pid()).find("/libayatana-appindicator3.so") != std::string::npos; }, 30s));
    } else {
      std::this_thread::sleep_for(500ms);  // nothing may come later either
    }
    const std::string maps = maps_of(child->pid());
    for (const char* library : INTERFACE_LIBRARIES) {
      EXPECT_EQ(maps.find(library) != std::string::npos, c.interface) << library;
    }
    child->signal(SIGTERM);
    EXPECT_EQ(child->wait(EXIT_LIMIT), 0) << child->err();
  }
}

TEST_F(InterfaceModule, AMissingOrForeignModuleEndsTheStartWithItsReason) {
  const fs::path text = agent.root() / "text.so";
  std::ofstream(text) << "not a program";
  struct Case {
    const char* name;
    std::optional<fs::path> module;
    const char* reason;
  } cases[] = {
      {"missing", std::nullopt, "halvo-interface.so açılamadı"},
      {"not a program", text, "bir ELF nesnesi değil"},
      // A real shared object of another build: this test program stands in for one.
      {"another build", fs::read_symlink("/proc/self/exe"), "bu programın derlemesine ait değil"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path program = program_beside("app" + std::to_string(++n), c.module);
    auto child = agent.start_with(with_interface(program));
    EXPECT_EQ(child->wait(EXIT_LIMIT), 1);
    EXPECT_EQ(child->err(), "Halvo could not start. Reopen the app; if the problem continues, contact support.\n");
    const std::string log = agent.log_text();
    const auto ending = log.rfind("sistem tepsisi kapanıyor error=sistem tepsisi başlatılamadı: arayüz modülü yüklenemedi");
    ASSERT_NE(ending, std::string::npos) << log;
    EXPECT_NE(log.find(c.reason, ending), std::string::npos) << log;

    // The same program fails the self-test an update runs before installing it.
    auto self_test = agent.start_with(testing::ChildOptions{{program.string(), "--update-self-test"}, {}});
    EXPECT_EQ(self_test->wait(EXIT_LIMIT), 1);
    EXPECT_EQ(self_test->out(), "");
    EXPECT_NE(self_test->err().find(c.reason), std::string::npos) << self_test->err();
  }
}

}  // namespace
}  // namespace halvo::app
