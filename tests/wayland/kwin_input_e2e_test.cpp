// The KWin backend against a real headless kwin_wayland, seen by a native GTK client: what each
// VirtualInput operation makes the client receive.

#include <linux/input-event-codes.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "input/linux/wayland/kwin/kwin_entry.h"
#include "input/linux/wayland/module.h"
#include "input/linux/wayland/virtual_input.h"
#include "wayland/kwin_world.h"
#include "wayland/observer.h"

namespace halvo::input::wayland {

std::mutex LOG_MUTEX;
std::vector<std::string> LOGGED;

void log_event(log::Level, std::string_view message, std::string_view error) {
  std::lock_guard lock(LOG_MUTEX);
  LOGGED.push_back(std::string(message) + ": " + std::string(error));
}

}  // namespace halvo::input::wayland

namespace halvo::testing {
namespace {

using namespace std::chrono_literals;
using input::Rect;
using input::wayland::VirtualInput;

[[maybe_unused]] std::string run(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    while (std::size_t got = fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, got);
    pclose(pipe);
  }
  return out;
}

class KwinInputTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    world_ = new KwinWorld();
    if (!world_->failure().empty()) return;
    world_->enter();
    std::string missing;
    input_ = input::wayland::open_kwin(missing).release();
    missing_ = new std::string(missing);
  }
  static void TearDownTestSuite() {
    delete input_;
    delete missing_;
    delete world_;
  }
  void SetUp() override {
    ASSERT_TRUE(world_->failure().empty()) << world_->failure();
    ASSERT_NE(input_, nullptr) << *missing_ << "\n" << world_->log();
  }

  // An observer fullscreen on monitor `index`, once it is ready.
  std::unique_ptr<Observer> observe(int index) {
    auto observer = std::make_unique<Observer>(
        std::vector<std::string>{HALVO_WAYLAND_OBSERVER, std::to_string(index)}, with_base_env(world_->client_env()));
    EXPECT_TRUE(observer->wait_for_prefix("ready", 20s)) << world_->log();
    return observer;
  }

  static KwinWorld* world_;
  static VirtualInput* input_;
  static std::string* missing_;
};

KwinWorld* KwinInputTest::world_ = nullptr;
VirtualInput* KwinInputTest::input_ = nullptr;
std::string* KwinInputTest::missing_ = nullptr;

TEST_F(KwinInputTest, WritesTheDesktopEntryKwinAsksFor) {
  const auto entry = world_->data_home() / "applications" / input::wayland::kwin::ENTRY_FILE;
  ASSERT_TRUE(std::filesystem::exists(entry));
  std::string failure;
  EXPECT_TRUE(input::wayland::kwin::ensure_entry(failure)) << failure;
}

TEST_F(KwinInputTest, ReadsBothOutputsSideBySide) {
  std::vector<Rect> layout;
  ASSERT_TRUE(input_->layout(layout));
  ASSERT_EQ(layout.size(), 2u);
  EXPECT_EQ(layout[0], (Rect{{0, 0}, 1920, 1080}));
  EXPECT_EQ(layout[1].width, 1920);
  EXPECT_EQ(layout[1].height, 1080);
}

}  // namespace
}  // namespace halvo::testing
