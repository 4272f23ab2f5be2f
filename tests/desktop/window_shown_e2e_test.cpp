// When the agent's windows reach the screen: never before their page has drawn (its web process is
// stopped, or slowed down as a loaded machine would, to hold the page back), yet always, after a
// bounded wait, when the page never draws; and a
// window brought forward by its notification carries the desktop's activation token. The built
// `halvo` program on an X server of the test's own, inside scripts/services/keyring, with a tray
// host's watcher on the bus.

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <regex>
#include <thread>

#include "app/agent_harness.h"
#include "core/process.h"
#include "desktop/dbus_menu.h"
#include "desktop/map_watch.h"
#include "desktop/notification_server.h"
#include "desktop/status_watcher.h"
#include "desktop/x_screen.h"
#include "halvo-phone/client.h"
#include "halvo-phone/flows.h"

namespace halvo::desktop {
namespace {

using namespace std::chrono_literals;
using testing::Child;
using testing::eventually;

constexpr auto kWindowLimit = 90s;
constexpr const char* kPairingTitle = "Halvo — Connection request";
// The light pairing page's own colour, which the native window is painted in behind the view.
constexpr std::uint32_t kPairingBackground = 0xfaf9f6;
constexpr const char* kShownUndrawn = "pencere sayfası çizilmeden gösteriliyor";

// The page's process among the agent's children (WebKit names it; the name is cut at 15 bytes).
std::optional<pid_t> web_process_of(pid_t agent) {
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(agent) + "/task", error)) {
    std::ifstream children(task.path() / "children");
    pid_t child = 0;
    while (children >> child) {
      std::ifstream comm("/proc/" + std::to_string(child) + "/comm");
      std::string name;
      if (std::getline(comm, name) && name.rfind("WebKitWebProces", 0) == 0) return child;
    }
  }
  return std::nullopt;
}

// The page drawn, as opposed to nothing painted yet (the root's pattern) or an empty frame (the
// window's own colour all over).
bool shows_a_page(const testing::Image& image) { return testing::distinct_colours(image) > 8; }
// What GLib prints of GTK's and GDK's own checks failing (moving a view between windows is where
// they would show).
bool toolkit_complained(const std::string& err) {
  return err.find("Gtk-CRITICAL") != std::string::npos || err.find("Gdk-CRITICAL") != std::string::npos;
}
bool empty_frame(const testing::Image& image) {
  return testing::find_colour(image, kPairingBackground, 2, image.width * image.height * 9 / 10).has_value();
}

class WindowShown : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::inside_test_keyring()) GTEST_SKIP() << "needs scripts/services/keyring";
    agent.write_settings();
    display = std::make_unique<testing::VirtualDisplay>(agent.root() / "xvfb");
    ASSERT_FALSE(display->name().empty()) << "Xvfb did not start";
    watcher = std::make_unique<testing::StatusWatcher>();
    ASSERT_TRUE(watcher->running()) << watcher->error();
  }
  void TearDown() override {
    slow.reset();
    if (stopped) ::kill(*stopped, SIGCONT);
    if (child && child->running()) {
      child->signal(SIGTERM);
      (void)child->wait(testing::kExitLimit);
    }
  }

  // The agent in the background: no window, hence no web process, until a phone asks to pair.
  void start(const std::map<std::string, std::string>& env = {}) {
    testing::ChildOptions options = agent.options({"--background"}, display->name());
    options.env["HALVO_NO_TRAY"] = std::nullopt;
    options.env["GDK_BACKEND"] = std::nullopt;
    options.env["XDG_CONFIG_HOME"] = (agent.root() / "config").string();
    options.env["XDG_CACHE_HOME"] = (agent.root() / "cache").string();
    options.env["MESA_SHADER_CACHE_DISABLE"] = "true";
    for (const auto& [name, value] : env) options.env[name] = value;
    child = agent.start_with(options);
    ASSERT_TRUE(agent.wait_for_starts(*child, 1)) << child->err();
    ASSERT_TRUE(eventually([&] { return !watcher->items().empty() || !child->running(); }, kWindowLimit));
    ASSERT_TRUE(child->running()) << child->err();
  }

  std::future<phone::Outcome<phone::Pairing>> pair_in_background() {
    return std::async(std::launch::async, [this]() -> phone::Outcome<phone::Pairing> {
      auto client = phone::connect("127.0.0.1", agent.port());
      if (!client) return tl::make_unexpected(std::move(client.error()));
      return phone::pair(*client, phone::Phone{"phone-new", "Test phone"}, {});
    });
  }

  // Stops the page's process as soon as it exists, before it can have drawn anything.
  void stop_the_page() {
    const auto limit = std::chrono::steady_clock::now() + kWindowLimit;
    std::optional<pid_t> page;
    while (!(page = web_process_of(child->pid())) && std::chrono::steady_clock::now() < limit) {
      std::this_thread::sleep_for(1ms);
    }
    ASSERT_TRUE(page) << "no web process";
    ASSERT_EQ(::kill(*page, SIGSTOP), 0);
    stopped = page;
  }

  // Lets the stopped page run a fifth of the time, as on a machine under load: slow enough that a
  // window shown before its page drew shows an empty frame for a while.
  void slow_the_page_down() {
    const pid_t page = *stopped;
    slow = std::make_unique<std::jthread>([page](std::stop_token done) {
      while (!done.stop_requested()) {
        ::kill(page, SIGCONT);
        std::this_thread::sleep_for(10ms);
        ::kill(page, SIGSTOP);
        std::this_thread::sleep_for(40ms);
      }
      ::kill(page, SIGCONT);
    });
  }

  testing::TestAgent agent;
  std::unique_ptr<testing::VirtualDisplay> display;
  std::unique_ptr<testing::StatusWatcher> watcher;
  std::unique_ptr<Child> child;
  std::optional<pid_t> stopped;
  std::unique_ptr<std::jthread> slow;
};

// The window stays off the screen while its page cannot draw; once it can, slowly, the window is
// mapped and what it shows from its first paint on is the page, never the window's empty colour.
TEST_F(WindowShown, APairingWindowIsMappedOnlyOnceItsPageHasDrawn) {
  ASSERT_NO_FATAL_FAILURE(start());
  testing::MapWatch maps(display->name());
  ASSERT_TRUE(maps.connected());
  auto pairing = pair_in_background();
  ASSERT_NO_FATAL_FAILURE(stop_the_page());
  EXPECT_FALSE(maps.next_map(kPairingTitle, 500ms)) << "mapped while its page could not draw";

  slow_the_page_down();
  const auto window = maps.next_map(kPairingTitle, kWindowLimit);
  ASSERT_TRUE(window) << child->err();
  const auto area = maps.area(*window);
  ASSERT_TRUE(area);
  std::optional<testing::Image> image;
  int grabs = 0;
  const auto limit = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < limit) {
    image = testing::grab(display->name(), *area);
    ASSERT_TRUE(image);
    ++grabs;
    ASSERT_FALSE(empty_frame(*image)) << "an empty frame after " << grabs << " pictures\n" << agent.log_text();
    if (shows_a_page(*image)) break;
  }
  slow.reset();
  RecordProperty("pictures_before_the_page", grabs - 1);
  ASSERT_TRUE(image && shows_a_page(*image)) << "the window never showed its page";
  if (const char* dir = std::getenv("HALVO_SCREENSHOT_DIR"); dir != nullptr) {
    EXPECT_TRUE(testing::save_png(*image, std::filesystem::path(dir) / "window-pairing-first-paint.png"));
  }
  EXPECT_EQ(agent.log_text().find(kShownUndrawn), std::string::npos) << agent.log_text();
  ASSERT_TRUE(testing::request_close(display->name(), "^Halvo — Connection request$"));
  EXPECT_FALSE(pairing.get());
  EXPECT_FALSE(toolkit_complained(child->err())) << child->err();
}

// A page that never draws (its process hangs) does not keep the request from the user: the window
// comes up after a bounded wait, and the log says why it may look empty.
TEST_F(WindowShown, APairingWindowWhosePageNeverDrawsStillComesUpAndIsLogged) {
  ASSERT_NO_FATAL_FAILURE(start());
  testing::MapWatch maps(display->name());
  ASSERT_TRUE(maps.connected());
  auto pairing = pair_in_background();
  ASSERT_NO_FATAL_FAILURE(stop_the_page());
  ASSERT_TRUE(maps.next_map(kPairingTitle, kWindowLimit)) << child->err();
  EXPECT_NE(agent.log_text().find(kShownUndrawn), std::string::npos) << agent.log_text();
  ASSERT_TRUE(testing::request_close(display->name(), "^Halvo — Connection request$"));
  EXPECT_FALSE(pairing.get());
}

// Choosing the notification hands the server's activation token (sent just before the action, by
// servers of Notifications 1.2) to the window it brings forward: on X11 the startup id on the window.
// The same signals from another program on the bus do nothing.
TEST_F(WindowShown, ChoosingTheNotificationPassesItsActivationTokenToTheWindow) {
  testing::NotificationServer server;
  ASSERT_TRUE(server.running()) << server.error();
  ASSERT_NO_FATAL_FAILURE(start());
  testing::MapWatch maps(display->name());
  ASSERT_TRUE(maps.connected());
  auto pairing = pair_in_background();
  const auto window = maps.next_map(kPairingTitle, kWindowLimit);
  ASSERT_TRUE(window) << child->err();
  ASSERT_TRUE(eventually([&] { return !server.notices().empty(); }, 10s)) << agent.log_text();
  EXPECT_FALSE(maps.text_property(*window, "_NET_STARTUP_ID"));
  // Anyone on the bus may send signals under the server's interface; only the server's count.
  testing::impersonate_choice(server.notices().back().id, "someone-else_TIME1");
  EXPECT_FALSE(eventually([&] { return maps.text_property(*window, "_NET_STARTUP_ID").has_value(); }, 1s))
      << *maps.text_property(*window, "_NET_STARTUP_ID");

  const std::string token = "halvo-test-activation_TIME4242";
  server.choose(server.notices().back().id, token);
  EXPECT_TRUE(eventually([&] { return maps.text_property(*window, "_NET_STARTUP_ID") == token; }, 10s))
      << maps.text_property(*window, "_NET_STARTUP_ID").value_or("(none)");
  ASSERT_TRUE(testing::request_close(display->name(), "^Halvo — Connection request$"));
  EXPECT_FALSE(pairing.get());
}

// A window that has been on the screen comes back at once when asked again: it does not wait for its
// page, which may not draw at all meanwhile, and what it shows is the page it had.
TEST_F(WindowShown, AReopenedWindowDoesNotWaitForItsPage) {
  ASSERT_NO_FATAL_FAILURE(start());
  std::optional<testing::DbusMenu> menu;
  ASSERT_TRUE(eventually([&] { return (menu = testing::DbusMenu::of(child->pid())).has_value(); }, kWindowLimit));
  const int open = menu->entries().front().id;
  testing::MapWatch maps(display->name());
  ASSERT_TRUE(maps.connected());
  ASSERT_TRUE(menu->click(open));
  ASSERT_TRUE(maps.next_map("Halvo", kWindowLimit)) << child->err();
  ASSERT_TRUE(testing::request_close(display->name(), "^Halvo$"));
  ASSERT_TRUE(eventually([&] { return !testing::find_window(display->name(), "^Halvo$"); }, 10s));

  ASSERT_NO_FATAL_FAILURE(stop_the_page());
  ASSERT_TRUE(menu->click(open));
  const auto window = maps.next_map("Halvo", kWindowLimit);
  ASSERT_TRUE(window) << "a reopened window waited for its page";
  std::optional<testing::Image> image;
  EXPECT_TRUE(eventually(
      [&] {
        const auto area = maps.area(*window);
        return area && (image = testing::grab(display->name(), *area)) && shows_a_page(*image);
      },
      10s))
      << "the reopened window lost its page";
  EXPECT_EQ(agent.log_text().find(kShownUndrawn), std::string::npos) << agent.log_text();
  EXPECT_FALSE(toolkit_complained(child->err())) << child->err();
}

// On Wayland the token goes to the compositor with the window's activation (xdg_activation_v1), as
// the agent's side of the protocol shows (WAYLAND_DEBUG), on a headless mutter of the test's own.
TEST_F(WindowShown, OnWaylandTheNotificationsTokenActivatesTheWindow) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  ASSERT_NE(runtime, nullptr);
  testing::NotificationServer server;
  ASSERT_TRUE(server.running()) << server.error();
  testing::ChildOptions compositor_options;
  compositor_options.argv = {"/usr/bin/mutter",
                             "--headless",
                             "--wayland",
                             "--no-x11",
                             "--virtual-monitor=1280x800",
                             "--wayland-display=halvo-window-test"};
  compositor_options.env["DISPLAY"] = std::nullopt;
  std::filesystem::create_directories(agent.root() / "mutter");
  Child compositor(compositor_options, agent.root() / "mutter");
  ASSERT_TRUE(
      eventually([&] { return std::filesystem::exists(std::filesystem::path(runtime) / "halvo-window-test"); }, 20s))
      << compositor.err();
  ASSERT_NO_FATAL_FAILURE(
      start({{"GDK_BACKEND", "wayland"}, {"WAYLAND_DISPLAY", "halvo-window-test"}, {"WAYLAND_DEBUG", "client"}}));
  auto pairing = pair_in_background();
  const std::regex titled("xdg_toplevel@\\d+\\.set_title\\(\"Halvo — Connection request\"\\)");
  ASSERT_TRUE(
      eventually([&] { return std::regex_search(child->err(), titled) && !server.notices().empty(); }, kWindowLimit))
      << agent.log_text();

  const std::string token = "halvo-test-activation-wayland";
  server.choose(server.notices().back().id, token);
  EXPECT_TRUE(eventually(
      [&] {
        return child->err().find("xdg_activation_v1@") != std::string::npos &&
               std::regex_search(child->err(), std::regex("xdg_activation_v1@\\d+\\.activate\\(\"" + token + "\""));
      },
      10s))
      << agent.log_text();
  // No exit status is asserted: the leak checker of a sanitizer build finds an object of GDK's Wayland
  // window (made as the window is realised) not freed at exit once a foreign token activated it.
  child->signal(SIGTERM);
  (void)child->wait(testing::kExitLimit);
  EXPECT_FALSE(pairing.get());
  compositor.signal(SIGTERM);
  (void)compositor.wait(5s);
}

}  // namespace
}  // namespace halvo::desktop
