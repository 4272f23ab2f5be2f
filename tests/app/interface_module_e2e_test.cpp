// The interface libraries in the real program: mapped only when an interface runs (WebKit only with
// a window), and taken only from the modules built with the program.

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>
#include <thread>

#include "support/agent_test.h"
#include "support/descriptors.h"

namespace halvo::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Child;
using testing::kExitLimit;

constexpr const char* kTrayLibraries[] = {"/halvo-interface.so", "/libgtk-3.so", "/libayatana-appindicator3.so"};
constexpr const char* kWindowLibraries[] = {"/halvo-web-panels.so", "/libwebkit2gtk-4.1.so",
                                            "/libjavascriptcoregtk-4.1.so"};

fs::path dir_of(const fs::path& program) { return program.parent_path(); }

std::size_t count_of(const std::string& text, std::string_view part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

class InterfaceModule : public testing::AgentOnDisplayTest {
 protected:
  // The program with its interface on the test's display: at login (tray icon, window hidden) or
  // opened by the user (window shown).
  testing::ChildOptions with_interface(const fs::path& program, bool window = false) {
    auto options = showing_interface(
        agent.options(window ? std::vector<std::string>{} : std::vector<std::string>{"--background"}, display->name()));
    options.argv[0] = program.string();
    options.env["GDK_BACKEND"] = "x11";
    return options;
  }

  // A directory holding a link to the built program and its modules, with `module` as the module
  // named `file` (none when empty), as an installation that lost or swapped it would look.
  fs::path program_beside(const std::string& name, const char* file, const std::optional<fs::path>& module) {
    const fs::path dir = agent.root() / name;
    fs::create_directories(dir);
    const fs::path built = fs::path(HALVO_BINARY).parent_path();
    fs::create_hard_link(HALVO_BINARY, dir / "halvo");
    for (const char* own : {"halvo-interface.so", "halvo-web-panels.so"}) {
      if (std::string_view(own) != file) fs::create_hard_link(built / own, dir / own);
    }
    if (module) fs::copy_file(*module, dir / file);
    return dir / "halvo";
  }
};

TEST_F(InterfaceModule, OnlyARunWithAnInterfaceMapsTheInterfaceLibraries) {
  struct Case {
    const char* name;
    bool tray;
    bool window;
  } cases[] = {{"headless", false, false}, {"tray at login", true, false}, {"window", true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto child = c.tray ? agent.start_with(with_interface(HALVO_BINARY, c.window)) : agent.start({}, display->name());
    ASSERT_TRUE(agent.wait_for_starts(*child, agent.starts_logged() + 1)) << child->err();
    // The modules come in as the interface's loop starts, just after the start line.
    const char* last = c.window ? "/halvo-web-panels.so" : "/libayatana-appindicator3.so";
    if (c.tray) {
      EXPECT_TRUE(
          testing::eventually([&] { return testing::memory_maps(child->pid()).find(last) != std::string::npos; }, 30s));
    }
    std::this_thread::sleep_for(500ms);  // nothing more may come later
    const std::string maps = testing::memory_maps(child->pid());
    for (const char* library : kTrayLibraries) EXPECT_EQ(maps.find(library) != std::string::npos, c.tray) << library;
    for (const char* library : kWindowLibraries) {
      EXPECT_EQ(maps.find(library) != std::string::npos, c.window) << library;
    }
    child->signal(SIGTERM);
    EXPECT_EQ(child->wait(kExitLimit), 0) << child->err();
  }
}

TEST_F(InterfaceModule, AMissingOrForeignModuleEndsTheStartWithItsReason) {
  const fs::path text = agent.root() / "text.so";
  std::ofstream(text) << "not a program";
  // A real shared object of another build: this test program stands in for one.
  const fs::path foreign = fs::read_symlink("/proc/self/exe");
  struct Case {
    const char* name;
    const char* file;
    std::optional<fs::path> module;
    bool window;
    const char* reason;
  } cases[] = {
      {"tray module missing", "halvo-interface.so", std::nullopt, false, "açılamadı"},
      {"tray module not a program", "halvo-interface.so", text, false, "bir ELF nesnesi değil"},
      {"tray module of another build", "halvo-interface.so", foreign, false, "bu programın derlemesine ait değil"},
      {"window module missing", "halvo-web-panels.so", std::nullopt, true, "açılamadı"},
      {"window module of another build", "halvo-web-panels.so", foreign, true, "bu programın derlemesine ait değil"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path program = program_beside("app" + std::to_string(++n), c.file, c.module);
    const std::size_t endings = count_of(agent.log_text(), "sistem tepsisi kapanıyor");
    auto child = agent.start_with(with_interface(program, c.window));
    // Without the window module the tray's dialogs still work, and the start-up error waits in one; a
    // stop signal answers it as dismissing it would.
    ASSERT_TRUE(testing::eventually(
        [&] { return count_of(agent.log_text(), "sistem tepsisi kapanıyor") > endings || !child->running(); },
        testing::kStartLimit));
    if (c.window) {
      std::this_thread::sleep_for(1s);
      child->signal(SIGTERM);
    }
    EXPECT_EQ(child->wait(kExitLimit), 1);
    // The sentence comes first; a sanitizer build may report after it.
    EXPECT_EQ(child->err().rfind("Halvo could not start. Reopen the app; if the problem continues, contact support.\n",
                                 0),
              0u)
        << child->err();
    const std::string log = agent.log_text();
    const auto ending = log.rfind("sistem tepsisi kapanıyor error=");
    ASSERT_NE(ending, std::string::npos) << log;
    const std::string expected = "arayüz modülü yüklenemedi: " + (dir_of(program) / c.file).string() + " " + c.reason;
    const auto reason = log.find(expected, ending);
    EXPECT_NE(reason, std::string::npos) << log;

    // The same program fails the self-test an update runs before installing it.
    auto self_test = agent.start_with(testing::ChildOptions{{program.string(), "--update-self-test"}, {}});
    EXPECT_EQ(self_test->wait(kExitLimit), 1);
    EXPECT_EQ(self_test->out(), "");
    EXPECT_NE(self_test->err().find(c.reason), std::string::npos) << self_test->err();
  }
}

}  // namespace
}  // namespace halvo::app
