// The built `halvo` program with its desktop interface on an X server of the test's own: the main
// window, the pairing window driven by real clicks and keys, and the tray menu read and clicked over
// D-Bus as a tray host would. Each test runs inside scripts/services/keyring (its own D-Bus session),
// with a tray host's watcher on the bus as on a desktop with a tray, or without one.

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <mutex>
#include <regex>
#include <set>
#include <thread>

#include "agent/settings/settings.h"
#include "core/process.h"
#include "desktop/dbus_menu.h"
#include "desktop/notification_server.h"
#include "desktop/status_watcher.h"
#include "desktop/x_screen.h"
#include "halvo-phone/client.h"
#include "halvo-phone/flows.h"
#include "input/x11_test_display.h"
#include "support/agent_test.h"
#include "support/descriptors.h"

namespace halvo::desktop {
namespace {

using namespace std::chrono_literals;
using testing::Child;
using testing::eventually;

// WebKit under a sanitizer build on a busy machine may take long to paint; no speed is asserted.
constexpr auto kWindowLimit = 90s;
constexpr const char* kDeclined = "Pairing was declined on the computer.";
// The Approve button's orange, the brand's hue dark enough for white text (4.5:1).
constexpr std::uint32_t kApproveOrange = 0xd83900;
constexpr const char* kPairingTitle = "^Halvo — Connection request$";

std::string digits_of(const std::string& text) {
  std::string digits;
  for (char c : text) {
    if (c >= '0' && c <= '9') digits += c;
  }
  return digits;
}

class DesktopInterface : public testing::AgentOnDisplayTest {
 protected:
  void SetUp() override {
    AgentOnDisplayTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (tray_host) {
      watcher = std::make_unique<testing::StatusWatcher>();
      ASSERT_TRUE(watcher->running()) << watcher->error();
    }
  }

  // The agent with its interface: a real display for GTK and no HALVO_NO_TRAY.
  void start(std::vector<std::string> args = {}, std::optional<std::string> pairing_seconds = std::nullopt) {
    testing::ChildOptions options = showing_interface(agent.options(std::move(args), display->name()));
    options.env["HALVO_TEST_PAIRING_SECONDS"] = std::move(pairing_seconds);
    options.env["GDK_BACKEND"] = std::nullopt;
    start_agent_with(options);
    // The tray is built as the interface's loop starts; from then on pairing requests reach it.
    eventually([&] { return (menu = testing::DbusMenu::of(child->pid())).has_value() || !child->running(); },
               kWindowLimit);
    ASSERT_TRUE(menu) << child->err();
  }

  std::optional<testing::Rect> wait_for_window(const std::string& pattern) {
    std::optional<testing::Rect> found;
    eventually([&] { return (found = testing::find_window(display->name(), pattern)).has_value(); }, kWindowLimit);
    return found;
  }

  // Pairs a new phone on another thread; the code of its challenge is kept for the test.
  std::future<PairingOutcome> pair_in_background() {
    return start_pairing(
        phone::Phone{"phone-new", "Test phone"},
        [this](const v1::PairChallenge& challenge) {
          std::lock_guard lock(mutex);
          code = challenge.code();
          challenged = std::chrono::steady_clock::now();
        },
        [this](phone::Client& client, const PairingOutcome& paired) {
          if (paired) pointer_phone.emplace(std::move(client));
        });
  }

  void hover(const testing::Rect& window) {
    testing::xdotool(display->name(), {"mousemove", std::to_string(window.x + window.width / 2),
                                       std::to_string(window.y + window.height / 4)});
  }

  // Starts the agent with its interface on `display` (none: no display named at all) and expects the
  // start to fail with the user's sentence.
  void expect_start_fails_on(std::optional<std::string> display_name) {
    testing::ChildOptions options = agent.options({});
    options.env["HALVO_NO_TRAY"] = std::nullopt;
    options.env["DISPLAY"] = std::move(display_name);
    options.env["GDK_BACKEND"] = std::nullopt;
    child = agent.start_with(options);
    EXPECT_EQ(child->wait(testing::kExitLimit), 1);
    EXPECT_NE(child->err().find("Halvo could not start. Reopen the app; if the problem continues, contact support."),
              std::string::npos)
        << child->err();
  }

  // Whether the agent's process maps the library whose file name starts with `name`.
  bool maps(const std::string& name) const {
    std::ifstream in("/proc/" + std::to_string(child->pid()) + "/maps");
    std::string line;
    while (std::getline(in, line)) {
      const auto slash = line.rfind('/');
      if (slash != std::string::npos && line.compare(slash + 1, name.size(), name) == 0) return true;
    }
    return false;
  }

  bool tray_host = true;
  std::unique_ptr<testing::StatusWatcher> watcher;
  std::optional<testing::DbusMenu> menu;
  std::mutex mutex;
  std::string code;
  std::chrono::steady_clock::time_point challenged;
  std::optional<phone::Client> pointer_phone;
};

// The window's colour follows the theme: what shows around the page's cards is the same colour the
// native window is given behind the page, so nothing flashes while the page loads.
TEST_F(DesktopInterface, TheMainWindowOpensAtStartInTheChosenTheme) {
  struct Case {
    settings::Theme theme;
    std::uint32_t background;
    const char* screenshot;
  };
  for (const Case& c : {Case{settings::Theme::Light, 0xfaf9f5, "window-home.png"},
                        Case{settings::Theme::Dark, 0x1c1c1a, "window-home-dark.png"}}) {
    SCOPED_TRACE(std::string(settings::theme_name(c.theme)));
    auto saved = settings::Settings::load(agent.data_dir());
    saved.theme = c.theme;
    ASSERT_TRUE(saved.save(agent.data_dir()));
    ASSERT_NO_FATAL_FAILURE(start());
    const auto window = wait_for_window("^Halvo$");
    ASSERT_TRUE(window) << child->err();
    EXPECT_EQ(window->width, 480);
    EXPECT_EQ(window->height, 600);
    // The page paints its header line and texts: more than the window's plain background.
    std::optional<testing::Image> image;
    EXPECT_TRUE(eventually(
        [&] {
          image = testing::grab(display->name(), *window);
          return image && testing::distinct_colours(*image) > 8;
        },
        20s));
    ASSERT_TRUE(image);
    // Below the last card, above the actions: the page's plain background.
    const auto empty =
        testing::grab(display->name(), {window->x + window->width / 2, window->y + window->height * 2 / 3, 12, 12});
    ASSERT_TRUE(empty);
    EXPECT_TRUE(testing::find_colour(*empty, c.background, 2, 144)) << "the window is not in the theme's colour";
    if (const char* dir = std::getenv("HALVO_SCREENSHOT_DIR"); dir != nullptr) {
      EXPECT_TRUE(testing::save_png(*image, std::filesystem::path(dir) / c.screenshot));
    }
    child->signal(SIGTERM);
    EXPECT_EQ(child->wait(testing::kExitLimit), 0) << child->err();
    EXPECT_FALSE(eventually([&] { return testing::find_window(display->name(), "^Halvo$").has_value(); }, 1s));
  }
}

// The taskbar and the window switcher show our icon and find the launcher entry by the class.
TEST_F(DesktopInterface, EveryWindowCarriesTheApplicationIconAndTheEntrysClass) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_TRUE(wait_for_window("^Halvo$")) << child->err();
  auto pairing = pair_in_background();
  ASSERT_TRUE(wait_for_window(kPairingTitle)) << child->err();
  for (const char* title : {"^Halvo$", kPairingTitle}) {
    SCOPED_TRACE(title);
    const auto identity = testing::window_identity(display->name(), title);
    ASSERT_TRUE(identity);
    for (int size : {16, 32, 48, 256}) {
      EXPECT_NE(std::find(identity->icon_sizes.begin(), identity->icon_sizes.end(), std::pair{size, size}),
                identity->icon_sizes.end())
          << size;
    }
    EXPECT_EQ(identity->res_name, "com.Halvo.Halvo");
    EXPECT_EQ(identity->res_class, "com.Halvo.Halvo");
  }
  ASSERT_TRUE(testing::request_close(display->name(), kPairingTitle));
  EXPECT_FALSE(pairing.get());
}

TEST_F(DesktopInterface, ABackgroundStartKeepsTheWindowHidden) {
  ASSERT_NO_FATAL_FAILURE(start({"--background"}));
  EXPECT_FALSE(eventually([&] { return testing::find_window(display->name(), "^Halvo$").has_value(); }, 3s));
  EXPECT_TRUE(child->running());
}

TEST_F(DesktopInterface, AClickOnApprovePairsThePhoneWhichThenMovesThePointer) {
  ASSERT_NO_FATAL_FAILURE(start({"--background"}));
  auto pairing = pair_in_background();
  const auto window = wait_for_window(kPairingTitle);
  ASSERT_TRUE(window) << child->err();

  // The page's text, selected with the keyboard, shows the phone's code before anything else numeric.
  hover(*window);
  testing::xdotool(display->name(), {"key", "ctrl+a"});
  std::string shown;
  eventually(
      [&] {
        testing::xdotool(display->name(), {"key", "ctrl+a"});
        return digits_of(shown = testing::primary_selection(display->name())).size() >= 6;
      },
      kWindowLimit);
  {
    std::lock_guard lock(mutex);
    ASSERT_EQ(code.size(), 6u);
    EXPECT_EQ(digits_of(shown).substr(0, 6), code) << shown;
  }

  std::optional<std::pair<int, int>> approve;
  eventually(
      [&] {
        const auto image = testing::grab(display->name(), *window);
        return image && (approve = testing::find_colour(*image, kApproveOrange)).has_value();
      },
      kWindowLimit);
  ASSERT_TRUE(approve) << "no approve button on screen";
  testing::xdotool(display->name(), {"mousemove", std::to_string(window->x + approve->first),
                                     std::to_string(window->y + approve->second), "click", "1"});

  ASSERT_EQ(pairing.wait_for(20s), std::future_status::ready);
  auto paired = pairing.get();
  ASSERT_TRUE(paired) << paired.error().message();
  EXPECT_FALSE(paired->token.empty());
  EXPECT_TRUE(paired->capabilities.accessibility_granted());
  EXPECT_FALSE(eventually([&] { return testing::find_window(display->name(), kPairingTitle).has_value(); }, 300ms));

  testing::XProbe probe(display->name());
  const auto before = probe.pointer();
  ASSERT_TRUE(pointer_phone);
  ASSERT_TRUE(phone::send_confirmed(*pointer_phone, pointer_phone->messages().move(-40, 30)));
  // The agent flushes its events without waiting for the X server, so another client may see the move
  // a moment after the phone's confirmation.
  auto after = probe.pointer();
  eventually(
      [&] {
        after = probe.pointer();
        return after.x == before.x - 40 && after.y == before.y + 30;
      },
      2s);
  EXPECT_EQ(after.x, before.x - 40);
  EXPECT_EQ(after.y, before.y + 30);
}

// On Wayland the window may not come forward; a notification names the phone and shows the code,
// and goes when the request ends: answered in the window, or run out.
TEST_F(DesktopInterface, APairingRequestSendsOneNotificationThatGoesWhenTheRequestEnds) {
  testing::NotificationServer server;
  ASSERT_TRUE(server.running()) << server.error();
  ASSERT_NO_FATAL_FAILURE(start({"--background"}, "10"));

  for (const char* ending : {"answered", "expired"}) {
    SCOPED_TRACE(ending);
    const auto before = server.notices().size();
    auto pairing = pair_in_background();
    ASSERT_TRUE(wait_for_window(kPairingTitle)) << child->err();
    ASSERT_TRUE(eventually([&] { return server.notices().size() > before; }, 10s)) << agent.log_text();
    const auto notice = server.notices().back();
    std::string shown_code;
    {
      std::lock_guard lock(mutex);
      shown_code = code.substr(0, 3) + " " + code.substr(3);
    }
    EXPECT_EQ(notice.app_name, "Halvo");
    EXPECT_EQ(notice.icon, "com.Halvo.Halvo");
    EXPECT_EQ(notice.desktop_entry, "com.Halvo.Halvo");
    EXPECT_EQ(notice.summary, "Halvo — Connection request");
    EXPECT_EQ(notice.body, "«Test phone» wants to connect. Code: " + shown_code);
    ASSERT_FALSE(notice.actions.empty());
    EXPECT_EQ(notice.actions.front(), "default");
    // Choosing it brings the window forward; the request stays open.
    server.choose(notice.id);
    EXPECT_FALSE(eventually([&] { return !server.closed().empty() && server.closed().back() == notice.id; }, 1s));
    EXPECT_TRUE(testing::find_window(display->name(), kPairingTitle));

    if (std::string(ending) == "answered") {
      ASSERT_TRUE(testing::request_close(display->name(), kPairingTitle));
    }
    EXPECT_TRUE(eventually(
        [&] {
          const auto closed = server.closed();
          return std::find(closed.begin(), closed.end(), notice.id) != closed.end();
        },
        20s));
    EXPECT_FALSE(pairing.get());
    EXPECT_EQ(server.notices().size(), before + 1) << "one notification per request";
  }
}

TEST_F(DesktopInterface, EscapeInThePairingWindowDeclines) {
  ASSERT_NO_FATAL_FAILURE(start({"--background"}));
  auto pairing = pair_in_background();
  const auto window = wait_for_window(kPairingTitle);
  if (!window && pairing.wait_for(0s) == std::future_status::ready) {
    auto result = pairing.get();
    FAIL() << "pairing ended: " << (result ? "paired" : result.error().message()) << "\n" << agent.log_text();
  }
  ASSERT_TRUE(window) << child->err() << agent.log_text();
  hover(*window);
  // The page may still be loading its script; pressing again is harmless once it has answered.
  eventually(
      [&] {
        testing::xdotool(display->name(), {"key", "Escape"});
        return pairing.wait_for(200ms) == std::future_status::ready;
      },
      20s);
  ASSERT_EQ(pairing.wait_for(0s), std::future_status::ready);
  auto declined = pairing.get();
  ASSERT_FALSE(declined);
  ASSERT_TRUE(declined.error().refusal);
  EXPECT_EQ(declined.error().refusal->message(), kDeclined);
}

// A short pairing window (the agent's test setting) counts down in the page and closes once its time is
// up, refusing the phone.
TEST_F(DesktopInterface, ThePairingWindowCountsDownAndClosesAtItsDeadline) {
  constexpr auto kWindow = 12s;
  ASSERT_NO_FATAL_FAILURE(start({"--background"}, "12"));
  auto pairing = pair_in_background();
  const auto window = wait_for_window(kPairingTitle);
  ASSERT_TRUE(window) << child->err();
  std::chrono::steady_clock::time_point deadline;
  {
    std::lock_guard lock(mutex);
    deadline = challenged + kWindow;
  }
  // The countdown line, under the buttons: it changes every second until the window goes.
  const testing::Rect countdown{window->x, window->y + 280, window->width, 36};
  std::vector<std::vector<std::uint8_t>> frames;
  std::chrono::steady_clock::time_point gone;
  while (std::chrono::steady_clock::now() < deadline + 5s) {
    if (!testing::find_window(display->name(), kPairingTitle)) {
      gone = std::chrono::steady_clock::now();
      break;
    }
    const auto line = testing::grab(display->name(), countdown);
    if (line && testing::distinct_colours(*line) > 2 && (frames.empty() || frames.back() != line->rgb)) {
      frames.push_back(line->rgb);
    }
  }
  ASSERT_NE(gone, std::chrono::steady_clock::time_point{}) << "the window is still open after its deadline";
  RecordProperty("countdown_frames", static_cast<int>(frames.size()));
  EXPECT_GE(frames.size(), 3u) << "the countdown did not move";
  // The phone's challenge arrives just after the agent set the deadline, so the window may not close
  // before that moment; the loop's timer for the deadline closes it right after. Only a gross delay fails.
  const auto late = std::chrono::duration_cast<std::chrono::milliseconds>(gone - deadline);
  RecordProperty("closed_after_deadline_ms", static_cast<int>(late.count()));
  EXPECT_GE(late.count(), -50);
  EXPECT_LT(late.count(), 1000);
  ASSERT_EQ(pairing.wait_for(20s), std::future_status::ready);
  auto refused = pairing.get();
  ASSERT_FALSE(refused);
}

// The window manager's close button (WM_DELETE_WINDOW), not a page button, declines as well.
TEST_F(DesktopInterface, ClosingThePairingWindowDeclines) {
  ASSERT_NO_FATAL_FAILURE(start({"--background"}));
  auto pairing = pair_in_background();
  ASSERT_TRUE(wait_for_window(kPairingTitle)) << child->err();
  ASSERT_TRUE(testing::request_close(display->name(), kPairingTitle));
  ASSERT_EQ(pairing.wait_for(20s), std::future_status::ready);
  auto declined = pairing.get();
  ASSERT_FALSE(declined);
  ASSERT_TRUE(declined.error().refusal);
  EXPECT_EQ(declined.error().refusal->message(), kDeclined);
  EXPECT_FALSE(eventually([&] { return testing::find_window(display->name(), kPairingTitle).has_value(); }, 300ms));
}

// Real clicks on the settings page: Turkish and the dark theme, then Save. The file holds both and
// the tray's open and quit entries speak Turkish at once.
TEST_F(DesktopInterface, SavingTheSettingsPageWritesTheFileAndSwitchesTheTrayTexts) {
  ASSERT_NO_FATAL_FAILURE(start());
  const auto window = wait_for_window("^Halvo$");
  ASSERT_TRUE(window) << child->err();
  const auto click = [&](int x, int y) {
    testing::xdotool(display->name(),
                     {"mousemove", std::to_string(window->x + x), std::to_string(window->y + y), "click", "1"});
  };
  // The page may still be coming up; the settings page shows its orange Save button across the bottom.
  const auto settings_shown = [&] {
    const auto bottom = testing::grab(display->name(), {window->x + 20, window->y + 530, 440, 28});
    return bottom && testing::find_colour(*bottom, 0xd83900, 24, 2000).has_value();
  };
  EXPECT_TRUE(eventually(
      [&] {
        click(354, 23);  // the header's settings button
        return eventually(settings_shown, 1s);
      },
      kWindowLimit));
  // Each pass picks the same values; a click lost while the page is busy is simply made again.
  const auto saved = [&] {
    const auto settings = settings::Settings::load(agent.data_dir());
    return settings.language == "tr" && settings.theme == settings::Theme::Dark;
  };
  EXPECT_TRUE(eventually(
      [&] {
        click(240, 173);  // language menu
        std::this_thread::sleep_for(300ms);
        click(240, 224);  // Türkçe
        std::this_thread::sleep_for(300ms);
        click(381, 326);  // Dark
        std::this_thread::sleep_for(300ms);
        click(240, 544);  // Save
        return eventually(saved, 2s);
      },
      30s));
  std::vector<std::string> labels;
  eventually(
      [&] {
        labels.clear();
        for (const auto& entry : menu->entries()) labels.push_back(entry.label);
        return labels.front() == "Halvo'u aç";
      },
      5s);
  EXPECT_EQ(labels, (std::vector<std::string>{"Halvo'u aç", "Accessibility permission", "Çıkış Yap"}));
}

TEST_F(DesktopInterface, QuitFromTheTrayMenuEndsTheSessionAndTheProcess) {
  agent.write_paired({{"phone-a", "Phone A", "token-of-phone-a"}});
  ASSERT_NO_FATAL_FAILURE(start({"--background"}));
  const auto entries = menu->entries();
  std::vector<std::string> labels;
  for (const auto& entry : entries) labels.push_back(entry.label);
  ASSERT_EQ(labels, (std::vector<std::string>{"Open Halvo", "Accessibility permission", "Quit"}));

  auto client = phone::connect("127.0.0.1", agent.port());
  ASSERT_TRUE(client) << client.error().message();
  ASSERT_TRUE(phone::hello(*client, {"phone-a", "Phone A"}, "token-of-phone-a"));
  const auto clicked = std::chrono::steady_clock::now();
  ASSERT_TRUE(menu->click(entries.back().id));
  auto ended = phone::await_reply(*client, {v1::Envelope::kSessionEnd}, 10s);
  ASSERT_TRUE(ended) << ended.error().message();
  EXPECT_EQ(ended->session_end().reason(), "connections-disabled");
  EXPECT_EQ(child->wait(testing::kExitLimit), 0);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - clicked);
  RecordProperty("quit_to_exit_ms", static_cast<int>(took.count()));
  // The accept loop is stopped on purpose as the agent quits, which is no failure of the server.
  EXPECT_EQ(agent.log_text().find("kontrol sunucusu durdu"), std::string::npos) << agent.log_text();
}

// The busiest quit: a phone in session and another one waiting for its pairing window.
TEST_F(DesktopInterface, QuittingWithAPairingWindowOpenRefusesItAndStillEnds) {
  agent.write_paired({{"phone-a", "Phone A", "token-of-phone-a"}});
  ASSERT_NO_FATAL_FAILURE(start({"--background"}));
  auto client = phone::connect("127.0.0.1", agent.port());
  ASSERT_TRUE(client) << client.error().message();
  ASSERT_TRUE(phone::hello(*client, {"phone-a", "Phone A"}, "token-of-phone-a"));
  auto pairing = pair_in_background();
  ASSERT_TRUE(wait_for_window(kPairingTitle)) << child->err();
  const auto clicked = std::chrono::steady_clock::now();
  ASSERT_TRUE(menu->click(menu->entries().back().id));
  EXPECT_EQ(child->wait(testing::kExitLimit), 0);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - clicked);
  RecordProperty("quit_to_exit_ms", static_cast<int>(took.count()));
  ASSERT_EQ(pairing.wait_for(20s), std::future_status::ready);
  EXPECT_FALSE(pairing.get());
  auto ended = phone::await_reply(*client, {v1::Envelope::kSessionEnd}, 10s);
  ASSERT_TRUE(ended) << ended.error().message();
  EXPECT_EQ(ended->session_end().reason(), "connections-disabled");
}

TEST_F(DesktopInterface, TheOpenMenuEntryShowsTheWindowOfABackgroundStart) {
  ASSERT_NO_FATAL_FAILURE(start({"--background"}));
  ASSERT_TRUE(menu->click(menu->entries().front().id));
  EXPECT_TRUE(wait_for_window("^Halvo$"));
}

// The processes whose parent is `parent` and whose name starts with `prefix`.
std::vector<pid_t> children_named(pid_t parent, std::string_view prefix) {
  std::vector<pid_t> found;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream status(entry.path() / "status");
    std::string line, comm;
    pid_t ppid = -1;
    while (std::getline(status, line)) {
      if (line.rfind("Name:\t", 0) == 0) comm = line.substr(6);
      if (line.rfind("PPid:\t", 0) == 0) ppid = std::stoi(line.substr(6));
    }
    if (ppid == parent && comm.rfind(prefix, 0) == 0) found.push_back(std::stoi(name));
  }
  return found;
}

// WebKit starts its helper processes for the window while the agent serves, and they must hold none of
// its sockets, pipes or files: a helper keeping the listening socket keeps the port bound after the
// agent quits, and one keeping a phone's connection keeps that phone's session from ending. The window
// opens only once a phone holds a session, so that its connection exists when the helpers start.
TEST_F(DesktopInterface, TheWindowsHelperProcessesHoldNoneOfTheAgentsDescriptors) {
  agent.write_paired({{"phone-fd", "Phone", "token-of-phone-fd"}});
  ASSERT_NO_FATAL_FAILURE(start({"--background"}));
  auto connection = phone::connect("127.0.0.1", agent.port());
  ASSERT_TRUE(connection) << connection.error().message();
  ASSERT_TRUE(phone::hello(*connection, {"phone-fd", "Phone"}, "token-of-phone-fd"));
  ASSERT_TRUE(menu->click(menu->entries().front().id));
  ASSERT_TRUE(wait_for_window("^Halvo$")) << child->err();
  std::vector<pid_t> helpers;
  ASSERT_TRUE(eventually([&] { return (helpers = children_named(child->pid(), "WebKit")).size() >= 2; }, kWindowLimit))
      << helpers.size() << " WebKit processes";

  // What the test itself holds reached the agent from the test (its standard streams and whatever the
  // session around it passed on); the rest is the agent's own.
  std::set<std::string> inherited;
  for (const auto& [fd, target] : testing::open_descriptors(::getpid())) inherited.insert(target);
  const std::string data = agent.root().string();
  std::set<std::string> owned;
  for (const auto& [fd, target] : testing::open_descriptors(child->pid())) {
    const bool identifies =
        target.rfind("socket:", 0) == 0 || target.rfind("pipe:", 0) == 0 || target.rfind(data, 0) == 0;
    if (identifies && !inherited.contains(target)) owned.insert(target);
  }
  // The listening socket and the phone's connection at least.
  ASSERT_GE(testing::tcp_sockets(agent.port(), testing::PortEnd::Local).size(), 1u);
  for (const pid_t helper : helpers) {
    for (const auto& [fd, target] : testing::open_descriptors(helper)) {
      if (fd <= STDERR_FILENO) continue;  // the standard streams are passed on on purpose
      EXPECT_FALSE(owned.contains(target)) << "process " << helper << " holds the agent's " << target << " as " << fd;
    }
  }
}

// With the window up, GDK's own connection is the first to meet a server gone (a desktop session that
// ended), and GDK would end the process on the spot; the agent still logs it, tells the phone and ends
// in order, with status 1.
TEST_F(DesktopInterface, LosingTheXServerWithTheWindowUpEndsTheAgentInOrder) {
  agent.write_paired({{"phone-x", "Phone", "token-of-phone-x"}});
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_TRUE(wait_for_window("^Halvo$")) << child->err();
  auto connection = phone::connect("127.0.0.1", agent.port());
  ASSERT_TRUE(connection) << connection.error().message();
  ASSERT_TRUE(phone::hello(*connection, {"phone-x", "Phone"}, "token-of-phone-x"));

  display->kill();
  auto ended = phone::await_reply(*connection, {v1::Envelope::kSessionEnd}, 20s);
  ASSERT_TRUE(ended) << ended.error().message() << "\n" << agent.log_text();
  EXPECT_EQ(ended->session_end().reason(), "connections-disabled");
  EXPECT_EQ(child->wait(testing::kExitLimit), 1) << child->err();
  EXPECT_NE(agent.log_text().find("ERROR halvo::input::x11: X sunucusu bağlantısı koptu display=" + display->name()),
            std::string::npos)
      << agent.log_text();
}

TEST_F(DesktopInterface, AccessibilityFromTheMenuTellsWhetherInputCanBeInjected) {
  ASSERT_NO_FATAL_FAILURE(start({"--background"}));
  ASSERT_TRUE(menu->click(menu->entries().at(1).id));
  EXPECT_TRUE(wait_for_window("^Accessibility permission$"));
  // The dialog does not hold the loop: the menu still answers.
  ASSERT_TRUE(menu->click(menu->entries().back().id));
  EXPECT_EQ(child->wait(testing::kExitLimit), 0) << child->err() << agent.log_text();
}

TEST_F(DesktopInterface, WithoutADisplayTheStartUpFails) {
  expect_start_fails_on(std::nullopt);
  EXPECT_NE(agent.log_text().find("sistem tepsisi kapanıyor"), std::string::npos);
}

// With a tray host the item is the agent's own: registered with the host under the bus name hosts
// expect, with its icon by name in a theme path of its own and the menu it names; and no toolkit is mapped until the menu opens
// the window, which then works.
TEST_F(DesktopInterface, WithATrayHostTheItemNeedsNoToolkitUntilTheWindowOpens) {
  ASSERT_NO_FATAL_FAILURE(start({"--background"}));
  ASSERT_TRUE(eventually([&] { return !watcher->items().empty(); }, 10s));
  const auto item = watcher->items().front();
  EXPECT_EQ(item.service.rfind("org.kde.StatusNotifierItem-" + std::to_string(child->pid()) + "-", 0), 0u)
      << item.service;
  EXPECT_EQ(testing::item_property(item.service, item.path, "Id"), "halvo");
  EXPECT_EQ(testing::item_property(item.service, item.path, "Category"), "ApplicationStatus");
  EXPECT_EQ(testing::item_property(item.service, item.path, "Status"), "Active");
  // The icon goes by name, found by the host in the theme path the item gives.
  const auto icon = testing::item_property(item.service, item.path, "IconName");
  const auto theme_path = testing::item_property(item.service, item.path, "IconThemePath");
  ASSERT_TRUE(icon);
  ASSERT_TRUE(theme_path);
  EXPECT_TRUE(std::filesystem::path(*theme_path).is_absolute());
  std::ifstream svg(std::filesystem::path(*theme_path) / "hicolor/symbolic/apps" / (*icon + ".svg"), std::ios::binary);
  std::string start(4, '\0');
  ASSERT_TRUE(svg.read(start.data(), 4)) << *theme_path << " " << *icon;
  EXPECT_EQ(start, "<svg");
  const auto menu = testing::DbusMenu::at(item.service, item.path);
  ASSERT_TRUE(menu);
  std::vector<std::string> labels;
  for (const auto& entry : menu->entries()) labels.push_back(entry.label);
  EXPECT_EQ(labels, (std::vector<std::string>{"Open Halvo", "Accessibility permission", "Quit"}));
  EXPECT_NE(agent.log_text().find("sistem tepsisi D-Bus üzerinden gösteriliyor"), std::string::npos);

  EXPECT_FALSE(maps("libgtk-3.so"));
  EXPECT_FALSE(maps("halvo-interface.so"));
  ASSERT_TRUE(menu->click(menu->entries().front().id));
  const auto window = wait_for_window("^Halvo$");
  ASSERT_TRUE(window) << child->err();
  EXPECT_TRUE(maps("libgtk-3.so"));
  EXPECT_TRUE(eventually(
      [&] {
        const auto image = testing::grab(display->name(), *window);
        return image && testing::distinct_colours(*image) > 8;
      },
      kWindowLimit))
      << "the window shows no page";
  // The menu still answers with the toolkit in: quit ends the agent.
  ASSERT_TRUE(menu->click(menu->entries().back().id));
  EXPECT_EQ(child->wait(testing::kExitLimit), 0) << child->err() << agent.log_text();
}

// A display that is named but cannot be reached: the tray alone would not need it, but the window does,
// and the start fails as clearly as without a tray host.
TEST_F(DesktopInterface, WithATrayHostAnUnreachableDisplayStillFailsTheStart) {
  expect_start_fails_on(":987");
  EXPECT_NE(agent.log_text().find("ekran yok"), std::string::npos) << agent.log_text();
}

// Without a tray host the toolkit's indicator shows the menu (and an icon in the X tray).
class DesktopWithoutTrayHost : public DesktopInterface {
 protected:
  DesktopWithoutTrayHost() { tray_host = false; }
};

TEST_F(DesktopWithoutTrayHost, TheToolkitIndicatorShowsTheMenuWhichOpensTheWindow) {
  ASSERT_NO_FATAL_FAILURE(start({"--background"}));
  std::vector<std::string> labels;
  for (const auto& entry : menu->entries()) labels.push_back(entry.label);
  EXPECT_EQ(labels, (std::vector<std::string>{"Open Halvo", "Accessibility permission", "Quit"}));
  EXPECT_TRUE(maps("libgtk-3.so"));
  EXPECT_NE(agent.log_text().find("sistem tepsisi arayüz kitaplığıyla gösteriliyor"), std::string::npos);
  ASSERT_TRUE(menu->click(menu->entries().front().id));
  EXPECT_TRUE(wait_for_window("^Halvo$"));
  ASSERT_TRUE(menu->click(menu->entries().back().id));
  EXPECT_EQ(child->wait(testing::kExitLimit), 0) << child->err() << agent.log_text();
}

}  // namespace
}  // namespace halvo::desktop
