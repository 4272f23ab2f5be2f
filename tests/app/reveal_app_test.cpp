// Showing where this copy lies, with the desktop's file manager (a recording xdg-open).

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "agent/app/interface.h"
#include "support/temp_dir.h"

namespace halvo::app {
namespace {

namespace fs = std::filesystem;

// xdg-open stands in as a script that records the folder it was asked to show.
class RevealApp : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path tool = temp.path() / "bin" / "xdg-open";
    fs::create_directories(tool.parent_path());
    std::ofstream(tool) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << record.string() << "'\n";
    fs::permissions(tool, fs::perms::owner_all);
    const char* path = std::getenv("PATH");
    saved_path = path != nullptr ? path : "";
    ::setenv("PATH", (tool.parent_path().string() + ":" + saved_path).c_str(), 1);
  }
  void TearDown() override { ::setenv("PATH", saved_path.c_str(), 1); }

  // What the file manager was asked to show, once something was (or after ten seconds).
  std::string shown() const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!fs::exists(record) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::ifstream in(record);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  halvo::testing::TempDir temp;
  fs::path record = temp.path() / "shown";
  std::string saved_path;
};

TEST_F(RevealApp, ShowsTheFolderHoldingTheNearestApplicationDirectory) {
  const struct {
    fs::path executable;
    fs::path folder;
  } cases[] = {
      {temp.path() / "Applications/Halvo.app/Contents/MacOS/halvo", temp.path() / "Applications"},
      {temp.path() / "Outer.app/Tools/Inner.app/bin/halvo", temp.path() / "Outer.app/Tools"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.executable);
    fs::remove(record);
    reveal_app(c.executable);
    EXPECT_EQ(shown(), c.folder.string() + "\n");
  }
}

TEST_F(RevealApp, ShowsNothingForAProgramOutsideAnApplicationDirectory) {
  reveal_app(temp.path() / "build/src/agent/app/halvo");
  reveal_app(temp.path() / "Halvo.app");
  reveal_app(temp.path() / "Applications/Halvo.app/Contents/MacOS/halvo");
  EXPECT_EQ(shown(), (temp.path() / "Applications").string() + "\n") << "only the last one has a folder to show";
}

}  // namespace
}  // namespace halvo::app
