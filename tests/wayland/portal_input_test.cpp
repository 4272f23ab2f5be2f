// The portal backend against a stand-in portal on a private session bus (no portal backend runs
// headless here): the handshake it makes, the consent it keeps, and the calls each operation sends.

#include <linux/input-event-codes.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>

#include <gtest/gtest.h>

#include "app/child_process.h"
#include "input/linux/wayland/module.h"
#include "support/temp_dir.h"
#include "wayland/fake_portal.h"
#include "wayland/recorded_log.h"
#include "wayland/sway_session.h"

namespace halvo::testing {
namespace {

using namespace std::chrono_literals;
using input::Rect;
using input::wayland::VirtualInput;

// Two monitors side by side: stream 40 covers x 0 to 1919 and stream 41 starts at x 1920. The
// layouts, stream-relative positions and restored token the tests expect are all derived from this
// reply.
constexpr char kStreams[] =
    "{'restore_token': <'consent-1'>, 'devices': <uint32 3>, 'streams': <[(uint32 40, {'position': <(0, 0)>, "
    "'size': <(1920, 1080)>}), (uint32 41, {'position': <(1920, 0)>, 'size': <(1280, 1024)>})]>}";

// The suite shares one bus daemon and one pair of environment variables, while each test puts its
// own FakePortal on that bus, so calls recorded in one test do not count in another.
class PortalInputTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    address_ = new std::string("unix:path=" + (dir_->path() / "bus").string());
    bus_ = new Child(
        ChildOptions{{"/usr/bin/dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + *address_}, {}},
        dir_->path() / "daemon");
    // The daemon creates its socket some time after it is spawned, so its path is awaited before a
    // test tries to connect.
    eventually([] { return std::filesystem::exists(dir_->path() / "bus"); }, 10s);
    // Both variables must be set before a backend is opened: the first leads it to the private
    // bus, the second keeps its saved token inside the temporary directory.
    setenv("DBUS_SESSION_BUS_ADDRESS", address_->c_str(), 1);
    setenv("XDG_DATA_HOME", (dir_->path() / "data").c_str(), 1);
  }
  static void TearDownTestSuite() {
    // The daemon goes before the directory that holds its socket.
    delete bus_;
    delete address_;
    delete dir_;
  }
  // Dropping the saved token makes each test start without consent, while sessions opened within
  // one test still share it.
  void SetUp() override { std::filesystem::remove_all(dir_->path() / "data"); }

  static std::filesystem::path token_file() { return dir_->path() / "data/com.Halvo.Halvo/portal-restore-token"; }

  // Returns an input whose handshake is complete, or null with a failure already recorded, so
  // callers still have to check the pointer.
  static std::unique_ptr<VirtualInput> open_started(FakePortal& portal) {
    std::string missing;
    auto input = input::wayland::open_portal(missing);
    EXPECT_NE(input, nullptr) << missing;
    if (!input) return input;
    std::vector<Rect> layout;
    // Seeing Start is not enough, because its reply with the streams comes later; a successful
    // layout() shows that the reply was taken in.
    EXPECT_TRUE(eventually([&] { return !portal.calls_of("Start").empty() && input->layout(layout); }, 10s));
    return input;
  }

  static TempDir* dir_;
  static std::string* address_;
  static Child* bus_;
};

TempDir* PortalInputTest::dir_ = nullptr;
std::string* PortalInputTest::address_ = nullptr;
Child* PortalInputTest::bus_ = nullptr;

TEST_F(PortalInputTest, AsksOnceAndRemembersTheConsent) {
  FakePortal portal(*address_, 2, kStreams);
  ASSERT_TRUE(portal.ready());
  {
    auto input = open_started(portal);
    ASSERT_NE(input, nullptr);
    std::vector<Rect> layout;
    ASSERT_TRUE(input->layout(layout));
    EXPECT_EQ(layout, (std::vector<Rect>{{{0, 0}, 1920, 1080}, {{1920, 0}, 1280, 1024}}));
  }
  const auto devices = portal.calls_of("SelectDevices");
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_NE(devices[0].find("'types': <uint32 3>"), std::string::npos) << devices[0];
  EXPECT_NE(devices[0].find("'persist_mode': <uint32 2>"), std::string::npos) << devices[0];
  // SetUp removed the data directory, so there is no token to offer on the first request.
  EXPECT_EQ(devices[0].find("restore_token"), std::string::npos) << devices[0];
  EXPECT_EQ(portal.calls_of("SelectSources").size(), 1u);
  // The first input was destroyed at the end of the block above, which must close its session; the
  // call crosses the bus, hence the wait.
  EXPECT_TRUE(eventually([&] { return portal.calls_of("Close").size() == 1; }, 5s));

  std::ifstream saved(token_file());
  std::string token;
  std::getline(saved, token);
  EXPECT_EQ(token, "consent-1");
  struct stat info {};
  ASSERT_EQ(stat(token_file().c_str(), &info), 0);
  // The mask drops the file type bits, leaving the permissions: the token may be read and written
  // by its owner alone.
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // The same portal keeps counting, so the second session's request is at index 1 and must carry
  // the token the first one saved.
  auto again = open_started(portal);
  const auto second = portal.calls_of("SelectDevices");
  ASSERT_EQ(second.size(), 2u);
  EXPECT_NE(second[1].find("'restore_token': <'consent-1'>"), std::string::npos) << second[1];
}

// One row of the table below: an operation, the portal method it must call, and how those calls
// must end, in order.
struct Sent {
  const char* name;
  std::function<void(VirtualInput&)> act;
  const char* method;
  std::vector<std::string> expected;  // the tails of the calls' parameters, after the options
};

TEST_F(PortalInputTest, SendsEachOperationAsItsNotification) {
  // Scrolling by pixels goes out as one axis call; steps without pixels go out per axis, vertical
  // (0) before horizontal (1). Text becomes a press and release of each character's keysym: a is
  // 97, ş is 442, and the newline is sent as Return, 65293.
  const Sent cases[] = {
      {"absolute on the second monitor, relative to its stream",
       [](VirtualInput& in) {
         // x 2000 lies on the second monitor, so it is sent as 2000 - 1920 = 80 on stream 41; y
         // stays 100 because that monitor starts at y 0.
         in.motion_absolute({2000, 100});
       },
       "NotifyPointerMotionAbsolute",
       {"41, 80.0, 100.0)"}},
      {"absolute on the first",
       [](VirtualInput& in) {
         in.motion_absolute({5, 6});
       },
       "NotifyPointerMotionAbsolute",
       {"40, 5.0, 6.0)"}},
      {"relative", [](VirtualInput& in) { in.motion_relative(3, -4); }, "NotifyPointerMotion", {"3.0, -4.0)"}},
      {"right button",
       [](VirtualInput& in) {
         // BTN_RIGHT is 0x111, which is the 273 expected below; the state is 1 for a press and 0
         // for a release.
         in.button(BTN_RIGHT, true);
         in.button(BTN_RIGHT, false);
       },
       "NotifyPointerButton",
       {"273, 1)", "273, 0)"}},
      {"pixel scroll", [](VirtualInput& in) { in.scroll(-2, 15, 0, 1); }, "NotifyPointerAxis", {"-2.0, 15.0)"}},
      {"steps alone",
       [](VirtualInput& in) { in.scroll(0, 0, -1, 2); },
       "NotifyPointerAxisDiscrete",
       {"0, 2)", "1, -1)"}},
      {"a key by its evdev code",
       [](VirtualInput& in) {
         // KEY_ENTER is 28 and goes out unchanged, without the offset of 8 that X keycodes add.
         in.key(KEY_ENTER, true);
         in.key(KEY_ENTER, false);
       },
       "NotifyKeyboardKeycode",
       {"28, 1)", "28, 0)"}},
      {"text by keysym",
       [](VirtualInput& in) { in.type_text(U"aş\n"); },
       "NotifyKeyboardKeysym",
       {"97, 1)", "97, 0)", "442, 1)", "442, 0)", "65293, 1)", "65293, 0)"}},
  };
  FakePortal portal(*address_, 2, kStreams);
  ASSERT_TRUE(portal.ready());
  auto input = open_started(portal);
  ASSERT_NE(input, nullptr);
  for (const Sent& c : cases) {
    SCOPED_TRACE(c.name);
    // All rows share one portal and some share a method, so each row looks only at the calls made
    // after this count.
    const std::size_t before = portal.calls_of(c.method).size();
    c.act(*input);
    // This must be an ASSERT: the loop below indexes up to before + expected.size() - 1.
    ASSERT_TRUE(eventually([&] { return portal.calls_of(c.method).size() >= before + c.expected.size(); }, 5s));
    const auto calls = portal.calls_of(c.method);
    for (std::size_t i = 0; i < c.expected.size(); ++i) {
      // Only the tail is compared, since the session handle and the options come before it.
      const std::string& call = calls[before + i];
      EXPECT_TRUE(call.ends_with(c.expected[i])) << call;
    }
  }
}

// The user stopping the remote control ends that control, not the agent: nothing goes to the closed
// session, and the next phone's control opens a new one (with the remembered consent).
TEST_F(PortalInputTest, ASessionThePortalClosedIsReplacedAtTheNextControl) {
  FakePortal portal(*address_, 2, kStreams);
  ASSERT_TRUE(portal.ready());
  auto input = open_started(portal);
  ASSERT_NE(input, nullptr);
  input->control_started();  // the session lives: it is kept
  EXPECT_EQ(portal.calls_of("CreateSession").size(), 1u);

  portal.close_session();
  // The close reaches the backend asynchronously; its log line shows that it has been handled, so
  // the key press that follows is certain to meet a closed session.
  ASSERT_TRUE(eventually([&] { return module_logged("closed the remote desktop session"); }, 5s));
  input->key(KEY_A, true);
  input->control_started();
  // Read without waiting: the new CreateSession must have reached the portal by the time
  // control_started() returns.
  ASSERT_EQ(portal.calls_of("CreateSession").size(), 2u);
  EXPECT_TRUE(eventually([&] { return portal.calls_of("Start").size() == 2; }, 5s));
  const auto devices = portal.calls_of("SelectDevices");
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_NE(devices[1].find("'restore_token': <'consent-1'>"), std::string::npos) << devices[1];
  std::vector<Rect> layout;
  ASSERT_TRUE(eventually([&] { return input->layout(layout); }, 5s));
  // The press is repeated until one gets through, so several KEY_B calls may be recorded; the loop
  // below therefore checks each of them, not a count.
  ASSERT_TRUE(eventually(
      [&] {
        input->key(KEY_B, true);
        return !portal.calls_of("NotifyKeyboardKeycode").empty();
      },
      5s));
  for (const std::string& call : portal.calls_of("NotifyKeyboardKeycode")) {
    EXPECT_NE(call.find("session/s2"), std::string::npos) << call;
    EXPECT_TRUE(call.ends_with("48, 1)")) << call;  // KEY_B: the press sent to the closed session is dropped
  }
}

TEST_F(PortalInputTest, VersionOneCannotRememberAndSaysSo) {
  FakePortal portal(*address_, 1, kStreams);
  ASSERT_TRUE(portal.ready());
  auto input = open_started(portal);
  ASSERT_NE(input, nullptr);
  const auto devices = portal.calls_of("SelectDevices");
  ASSERT_EQ(devices.size(), 1u);
  // With version 1 the option must be left out altogether, not sent with another value.
  EXPECT_EQ(devices[0].find("persist_mode"), std::string::npos) << devices[0];
  EXPECT_TRUE(module_logged("consent at every start"));
}

TEST_F(PortalInputTest, TellsWhetherTheUserConsentsAtEveryStart) {
  struct Case {
    std::uint32_t version;
    bool every_start;
  };
  // Each round ends by destroying the input and then its portal, which frees the bus for the
  // portal of the next version.
  for (const Case c : {Case{1, true}, Case{2, false}}) {
    SCOPED_TRACE(c.version);
    FakePortal portal(*address_, c.version, kStreams);
    ASSERT_TRUE(portal.ready());
    auto input = open_started(portal);
    ASSERT_NE(input, nullptr);
    EXPECT_EQ(input->consent_each_start(), c.every_start);
  }
}

TEST_F(PortalInputTest, DeclinedConsentSendsNothing) {
  // Empty results with a last argument of 1 stand for a refusal, which the log check at the end
  // expects to be reported as such.
  FakePortal portal(*address_, 2, "{}", 1);
  ASSERT_TRUE(portal.ready());
  std::string missing;
  // open_started() does not fit here: it waits for a layout, and a declined session has no streams
  // to give one.
  auto input = input::wayland::open_portal(missing);
  ASSERT_NE(input, nullptr) << missing;
  ASSERT_TRUE(eventually([&] { return !portal.calls_of("Start").empty(); }, 5s));
  input->motion_relative(1, 1);
  input->key(KEY_A, true);
  // The absence of a call cannot be awaited, so a stray notification is given a fixed time to show
  // up.
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(portal.calls_of("NotifyPointerMotion").empty());
  EXPECT_TRUE(portal.calls_of("NotifyKeyboardKeycode").empty());
  EXPECT_TRUE(module_logged("the user declined"));
}

TEST_F(PortalInputTest, WithoutAPortalSaysWhatToInstall) {
  std::string missing;
  // No FakePortal is made here, so the bus runs but nothing on it answers as the portal.
  EXPECT_EQ(input::wayland::open_portal(missing), nullptr);
  EXPECT_NE(missing.find("xdg-desktop-portal"), std::string::npos) << missing;
}

// The portal says nothing of the compositor behind it; the backend's own connection to the
// compositor tells of its end, which ends the desktop session as on the other backends.
TEST_F(PortalInputTest, TheCompositorGoingAwayIsTheSessionsEnd) {
  SwaySession sway;
  ASSERT_TRUE(sway.ready()) << sway.log();
  // Set before the portal backend is opened, because it makes its own compositor connection then;
  // the value is an absolute socket path, so XDG_RUNTIME_DIR plays no part.
  setenv("WAYLAND_DISPLAY", sway.wayland_socket().c_str(), 1);
  FakePortal portal(*address_, 2, kStreams);
  ASSERT_TRUE(portal.ready());
  auto input = open_started(portal);
  ASSERT_NE(input, nullptr);
  std::atomic<int> lost{0};
  input->watch_session([&] { ++lost; });
  // The connection is already made, and later tests in this process must not inherit the display.
  unsetenv("WAYLAND_DISPLAY");
  EXPECT_EQ(lost, 0);
  sway.end(SIGKILL);
  EXPECT_TRUE(eventually([&] { return lost == 1; }, 10s));
  EXPECT_TRUE(module_logged("Wayland sunucusu bağlantısı koptu"));
  // Destroying the input after the loss must not report it a second time. It also drops the
  // callback while the counter it refers to still exists.
  input.reset();
  EXPECT_EQ(lost, 1);
}

}  // namespace
}  // namespace halvo::testing
