// The X11 sink's display layout follows RandR's notices, on an X server of the test's own: the
// monitors are read once, and again only once a notice of a change has come; the clock that spaces
// out the sink's looks at its connection is moved by hand.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "input/linux/x11_event_sink.h"
#include "core/process.h"
#include "input/x11_test_display.h"

namespace halvo::input {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using SteadyClock = std::chrono::steady_clock;

class X11LayoutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<testing::TestXServer>(testing::kTwoMonitorScreen);
    ASSERT_TRUE(server_->started()) << "Xvfb did not start";
    X11Options options{.display_name = server_->display_name()};
    options.now = [this] { return now_; };
    sink_ = X11EventSink::open(options);
  }
  void TearDown() override {
    sink_.reset();
    server_.reset();
  }

  std::vector<Rect> displays() {
    std::vector<Rect> out;
    EXPECT_TRUE(sink_->active_displays(out));
    return out;
  }

  SteadyClock::time_point now_ = SteadyClock::time_point{} + 1000s;
  std::unique_ptr<testing::TestXServer> server_;
  std::shared_ptr<X11EventSink> sink_;
};

TEST_F(X11LayoutTest, MonitorsSetByHandAreInUseAtTheFirstLookAfterTheirNotice) {
  EXPECT_THAT(displays(), ElementsAre(Rect{{0, 0}, 3200, 1080}));
  ASSERT_TRUE(testing::split_into_two_monitors(server_->display_name()));
  // The notices wait in the socket; a frame right after the last look does not read it.
  now_ += 10ms;
  EXPECT_THAT(displays(), ElementsAre(Rect{{0, 0}, 3200, 1080}));
  now_ += 50ms;
  EXPECT_THAT(displays(), ElementsAre(Rect{{0, 0}, 1920, 1080}, Rect{{1920, 0}, 1280, 1024}));
  EXPECT_EQ(sink_->main_display(), (Rect{{0, 0}, 1920, 1080}));
}

TEST_F(X11LayoutTest, AMonitorTakenAwayLeavesTheLayoutAtTheNextLook) {
  ASSERT_TRUE(testing::split_into_two_monitors(server_->display_name()));
  EXPECT_THAT(displays(), ElementsAre(Rect{{0, 0}, 1920, 1080}, Rect{{1920, 0}, 1280, 1024}));
  const std::vector<std::string> remove{"xrandr", "-d", server_->display_name(), "--delmonitor", "R"};
  ASSERT_TRUE(core::run_program(remove, core::RunOptions{.limit = std::chrono::seconds(10)}).succeeded());
  now_ += 50ms;
  EXPECT_THAT(displays(), ElementsAre(Rect{{0, 0}, 1920, 1080}));
}

}  // namespace
}  // namespace halvo::input
