// The agent's own status item and menu on a real session bus (scripts/services/keyring's), read and
// clicked the way a tray host does, with a watcher of the test's own. The item answers on this thread's
// default main context, which the test runs while its calls wait on another thread.

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <thread>

#include "agent/desktop/desktop_files.h"
#include "agent/desktop/linux/status_notifier.h"
#include "agent/desktop/tray.h"
#include "desktop/status_watcher.h"
#include "support/files.h"

namespace halvo::desktop {
namespace {

using namespace std::chrono_literals;

// Both names serve as interface names in calls and as the filter in on_signal, so signals of other
// interfaces are never recorded.
constexpr const char* kMenu = "com.canonical.dbusmenu";
constexpr const char* kItem = "org.kde.StatusNotifierItem";

// One signal received from the bus, with its arguments as printed text, such as "(3, 0)" for
// LayoutUpdated.
struct Signal {
  std::string member;
  std::string args;
};

// Plays the tray host over a connection of its own. Signals subscribed to here are delivered on
// this thread's main context, so `signals` grows only while pump_until runs and needs no lock. A
// test calls publish() first, because call() and property() need the service and path it fills in.
class StatusItemOnTheBus : public ::testing::Test {
 protected:
  void SetUp() override {
    // googletest still runs TearDown after a skip, which is why TearDown must cope with a null
    // client.
    if (std::getenv("HALVO_TEST_KEYRING_PID") == nullptr) GTEST_SKIP() << "needs scripts/services/keyring";
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    ASSERT_NE(address, nullptr);
    client = g_dbus_connection_new_for_address_sync(address,
                                                    static_cast<GDBusConnectionFlags>(
                                                        G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                                    nullptr, nullptr, nullptr);
    g_free(address);
    ASSERT_NE(client, nullptr);
    // No sender, interface, member or path is given, so every signal the connection gets reaches
    // on_signal, which does the filtering.
    subscription = g_dbus_connection_signal_subscribe(client, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                      G_DBUS_SIGNAL_FLAGS_NONE, on_signal, this, nullptr);
  }
  void TearDown() override {
    item.reset();
    if (client == nullptr) return;
    g_dbus_connection_signal_unsubscribe(client, subscription);
    g_dbus_connection_close_sync(client, nullptr, nullptr);
    g_object_unref(client);
  }

  static void on_signal(GDBusConnection*, const char*, const char*, const char* interface, const char* member,
                        GVariant* args, void* self) {
    if (!g_str_equal(interface, kMenu) && !g_str_equal(interface, kItem)) return;
    // FALSE leaves out type annotations at the top level, so a revision prints as 3 and not as
    // "uint32 3". Values inside a variant are annotated all the same, as in "(<uint32 3>,)".
    gchar* text = g_variant_print(args, FALSE);
    static_cast<StatusItemOnTheBus*>(self)->signals.push_back({member, text});
    g_free(text);
  }

  // Runs the default context until `done`, at most `limit`.
  bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    // The condition is tested before anything is dispatched, so one that already holds returns
    // true at once.
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      // Polls without blocking, because `done` may depend on another thread (the watcher's list, a
      // finished future) whose progress does not wake this context. The sleep keeps an idle loop
      // from spinning.
      if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(1ms);
    }
    return true;
  }

  // A failed ASSERT here only leaves this function, so tests wrap the call in
  // ASSERT_NO_FATAL_FAILURE to stop as well.
  void publish() {
    auto made = sni::status_item(MenuTexts{"Open Halvo", "Accessibility permission", "Quit"});
    ASSERT_TRUE(made) << made.error().full_text();
    item = std::move(*made);
    // Pumped rather than slept through, since the item does its part on this thread's context. The
    // service and path then come from the latest registration.
    ASSERT_TRUE(pump_until([&] { return !watcher->items().empty(); })) << "the item did not register";
    service = watcher->items().back().service;
    path = watcher->items().back().path;
  }

  // A method call answered by the item; the reply printed, or "error: …".
  std::string call(const char* object, const char* interface, const char* method, GVariant* args) {
    // A value fresh from g_variant_new is floating, and the D-Bus call would consume it. Sinking
    // it here makes the reference this method's own to release.
    g_variant_ref_sink(args);
    // The call blocks until the item replies, and the item replies from this thread's context.
    // Made here, it would wait for itself until the 10 second timeout.
    auto reply = std::async(std::launch::async, [&] {
      GError* error = nullptr;
      GVariant* got = g_dbus_connection_call_sync(client, service.c_str(), object, interface, method, args, nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
      std::string text;
      if (got == nullptr) {
        text = std::string("error: ") + error->message;
        g_error_free(error);
      } else {
        gchar* printed = g_variant_print(got, FALSE);
        text = printed;
        g_free(printed);
        g_variant_unref(got);
      }
      return text;
    });
    // The result is not checked: if the limit passes first, reply.get() still waits for the call
    // to end by its own timeout, and the text then tells of the error.
    pump_until([&] { return reply.wait_for(0s) == std::future_status::ready; });
    g_variant_unref(args);
    return reply.get();
  }
  // Asks from the root entry (0), to any depth (-1), with an empty name list, which stands for all
  // properties. The reply begins with the layout's revision.
  std::string layout() {
    return call("/StatusNotifierItem/Menu", kMenu, "GetLayout",
                g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
  }
  std::string property(const char* name) {
    return call(path.c_str(), "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", kItem, name));
  }
  // Searches all signals kept since the last clear, so a test clears the list before a change when
  // an earlier signal of the same name could satisfy the wait.
  bool saw(const std::string& member) {
    return pump_until(
        [&] {
          for (const auto& signal : signals) {
            if (signal.member == member) return true;
          }
          return false;
        },
        5s);
  }

  // Starts with the fixture, before SetUp, so a watcher is already there when publish() makes the
  // item.
  std::unique_ptr<testing::StatusWatcher> watcher = std::make_unique<testing::StatusWatcher>();
  std::unique_ptr<StatusItem> item;
  GDBusConnection* client = nullptr;
  unsigned subscription = 0;
  std::vector<Signal> signals;
  std::string service;
  std::string path;
};

TEST_F(StatusItemOnTheBus, RegistersAndRegistersAgainWithANewWatcher) {
  ASSERT_TRUE(watcher->running()) << watcher->error();
  ASSERT_NO_FATAL_FAILURE(publish());
  // rfind with position 0 is a prefix test: it can match only at the start, and the rest of the
  // name is left open.
  EXPECT_EQ(service.rfind("org.kde.StatusNotifierItem-", 0), 0u) << service;
  EXPECT_EQ(path, "/StatusNotifierItem");
  EXPECT_EQ(property("Menu"), "(<objectpath '/StatusNotifierItem/Menu'>,)");
  EXPECT_EQ(property("ItemIsMenu"), "(<true>,)");
  EXPECT_EQ(property("Title"), "(<'Halvo'>,)");

  // The host restarts: its new watcher hears from the item without the item being made again.
  watcher.reset();
  // The old watcher is destroyed first so that the bus name is free for this one. The new list
  // starts empty, so an entry in it can only come from a fresh registration.
  watcher = std::make_unique<testing::StatusWatcher>();
  ASSERT_TRUE(watcher->running()) << watcher->error();
  EXPECT_TRUE(pump_until([&] { return !watcher->items().empty(); }));
}

// The file a host finds for an icon name in a theme path, as the icon theme lookup goes: the name in
// any size's "apps" folder of the hicolor theme there, SVG or PNG.
std::optional<std::filesystem::path> resolve(const std::filesystem::path& theme_path, const std::string& name) {
  // With an error code, a missing hicolor folder gives an empty range instead of an exception, and
  // the lookup ends in nullopt.
  std::error_code error;
  for (const auto& size : std::filesystem::directory_iterator(theme_path / "hicolor", error)) {
    for (const char* extension : {".svg", ".png"}) {
      const auto file = size.path() / "apps" / (name + extension);
      if (std::filesystem::is_regular_file(file, error)) return file;
    }
  }
  return std::nullopt;
}

// Takes the text between the first and last quote: "(<'Halvo'>,)" has them at 2 and 8, giving the
// 5 characters from 3. Without two quotes the result is empty.
std::string unquoted(const std::string& printed) {
  const auto open = printed.find('\'');
  const auto close = printed.rfind('\'');
  return open == std::string::npos || close <= open ? "" : printed.substr(open + 1, close - open - 1);
}

TEST_F(StatusItemOnTheBus, TheIconNameResolvesToOurSymbolicIconAndThePixmapSuitsThePanel) {
  ASSERT_NO_FATAL_FAILURE(publish());
  const std::string name = unquoted(property("IconName"));
  EXPECT_EQ(name, "com.Halvo.Halvo-symbolic");
  const std::string theme_path = unquoted(property("IconThemePath"));
  ASSERT_FALSE(theme_path.empty());
  const auto found = resolve(theme_path, name);
  ASSERT_TRUE(found) << "no " << name << " under " << theme_path;
  EXPECT_EQ(testing::read_text(*found), testing::read_text(std::filesystem::path(HALVO_DATA_DIR) /
                                                           "icons/hicolor/symbolic/apps/com.Halvo.Halvo-symbolic.svg"));

  // One 32 x 32 picture, the one for the colour the desktop's panels have now.
  const auto argb = tray_argb(tray::dark_panel());
  // The pixmap is floating and is consumed by the array, and the array by the tuple around it, so
  // only `expected` has to be released.
  GVariant* pixmap = g_variant_new("(ii@ay)", kTrayPixels, kTrayPixels,
                                   g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1));
  GVariant* expected =
      g_variant_ref_sink(g_variant_new("(v)", g_variant_new_array(G_VARIANT_TYPE("(iiay)"), &pixmap, 1)));
  // Printed the same way as call() prints replies, so the two texts can be compared whole.
  gchar* printed = g_variant_print(expected, FALSE);
  EXPECT_EQ(property("IconPixmap"), printed);
  g_free(printed);
  g_variant_unref(expected);
}

TEST_F(StatusItemOnTheBus, ClicksReachTheLoopAndUnknownEntriesAreRefused) {
  ASSERT_NO_FATAL_FAILURE(publish());
  const char* menu = "/StatusNotifierItem/Menu";
  EXPECT_EQ(call(menu, kMenu, "Event", g_variant_new("(isvu)", 3, "clicked", g_variant_new_int32(0), 0u)), "()");
  EXPECT_EQ(call(menu, kMenu, "Event", g_variant_new("(isvu)", 1, "hovered", g_variant_new_int32(0), 0u)), "()");
  EXPECT_EQ(call(menu, kMenu, "Event", g_variant_new("(isvu)", 1, "clicked", g_variant_new_int32(0), 0u)), "()");
  // Clicks come out in the order sent, 3 before 1, and the "hovered" event left nothing. Taking
  // them empties the list, so the next call returns none.
  EXPECT_EQ(item->take_clicks(), (std::vector<std::string>{"quit", "open"}));
  EXPECT_TRUE(item->take_clicks().empty());
  // The update entry is not in the menu now; a click meant for it is an error, not a click.
  EXPECT_NE(call(menu, kMenu, "Event", g_variant_new("(isvu)", 4, "clicked", g_variant_new_int32(0), 0u)).find("error"),
            std::string::npos);
  EXPECT_TRUE(item->take_clicks().empty());
  EXPECT_EQ(call(menu, "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", kMenu, "Version")),
            "(<uint32 3>,)");

  // Hosts that batch: the unknown number comes back as an error, the others count.
  GVariantBuilder events;
  g_variant_builder_init(&events, G_VARIANT_TYPE("a(isvu)"));
  g_variant_builder_add(&events, "(isvu)", 2, "clicked", g_variant_new_int32(0), 0u);
  g_variant_builder_add(&events, "(isvu)", 9, "clicked", g_variant_new_int32(0), 0u);
  // g_variant_new ends the builder and takes its contents, so `events` needs no clearing.
  EXPECT_EQ(call(menu, kMenu, "EventGroup", g_variant_new("(a(isvu))", &events)), "([9],)");
  EXPECT_EQ(item->take_clicks(), (std::vector<std::string>{"accessibility"}));
  // Here the unknown number 9 is simply left out of the reply, unlike in EventGroup. The null ends
  // the list of names for "^as".
  const int32_t ids[] = {3, 9};
  const char* names[] = {"label", nullptr};
  EXPECT_EQ(call(menu, kMenu, "GetGroupProperties",
                 g_variant_new("(@ai^as)", g_variant_new_fixed_array(G_VARIANT_TYPE_INT32, ids, 2, sizeof(int32_t)),
                               names)),
            "([(3, {'label': <'Quit'>})],)");
  EXPECT_EQ(call(menu, kMenu, "GetProperty", g_variant_new("(is)", 1, "label")), "(<'Open Halvo'>,)");
  // false tells the host that it need not read the layout again before showing the menu.
  EXPECT_EQ(call(menu, kMenu, "AboutToShow", g_variant_new("(i)", 0)), "(false,)");
}

TEST_F(StatusItemOnTheBus, TheUpdateEntryComesRenamesAndGoesWithTheMatchingSignals) {
  ASSERT_NO_FATAL_FAILURE(publish());
  EXPECT_EQ(layout().find("Update"), std::string::npos);

  item->show_update("Update to 2.0");
  ASSERT_TRUE(saw("LayoutUpdated"));
  const std::string shown = layout();
  // The revision is 2 because the entry's coming raised it from 1, and entry 4 stands first among
  // the root's children. Only the beginning is compared.
  EXPECT_EQ(shown.rfind("(2, (0, {'children-display': <'submenu'>}, [<(4, {'label': <'Update to 2.0'>", 0), 0u)
      << shown;

  // Without this the earlier LayoutUpdated would stay in front, and front() below must be the
  // first signal of the new change.
  signals.clear();
  item->show_update("Install 2.0");
  ASSERT_TRUE(saw("ItemsPropertiesUpdated"));
  // The first list holds changed properties, the second removed ones. A rename changes the label
  // alone and sends no new revision.
  EXPECT_EQ(signals.front().args, "([(4, {'label': <'Install 2.0'>})], [])");
  EXPECT_NE(layout().find("'Install 2.0'"), std::string::npos);

  signals.clear();
  item->remove_update();
  ASSERT_TRUE(saw("LayoutUpdated"));
  // Revision 3 and parent 0, the root: coming made it 2, the rename left it there, and going made
  // it 3.
  EXPECT_EQ(signals.front().args, "(3, 0)");
  EXPECT_EQ(layout().find("Install"), std::string::npos);

  signals.clear();
  item->set_text("open", "Halvo'u aç");
  ASSERT_TRUE(saw("ItemsPropertiesUpdated"));
  EXPECT_NE(layout().find("Halvo'u aç"), std::string::npos);
}

TEST_F(StatusItemOnTheBus, TheTooltipFollowsItsText) {
  ASSERT_NO_FATAL_FAILURE(publish());
  // The fields are icon name, pixmaps, title and text; the item puts its tooltip in the title. The
  // empty array carries its type because it is printed inside a variant.
  EXPECT_EQ(property("ToolTip"), "(<('', @a(iiay) [], 'Halvo', '')>,)");
  item->set_tooltip("Halvo — Update to 2.0");
  ASSERT_TRUE(saw("NewToolTip"));
  // One set_tooltip call changes both properties, and since signals are kept, the order of the two
  // does not matter.
  EXPECT_TRUE(saw("NewTitle"));
  EXPECT_EQ(property("ToolTip"), "(<('', @a(iiay) [], 'Halvo — Update to 2.0', '')>,)");
  EXPECT_EQ(property("Title"), "(<'Halvo — Update to 2.0'>,)");
}

}  // namespace
}  // namespace halvo::desktop
