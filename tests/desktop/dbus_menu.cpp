/*
 * Drives a tray menu over the session bus by running the gdbus tool and picking values out of its
 * printed replies with string searches and regular expressions. A process id leads to its bus
 * connections, a connection to a status item's `Menu` path, and that path to the entries and
 * clicks. Nothing is cached: each query starts a gdbus process and waits for it.
 */
#include "desktop/dbus_menu.h"

#include <regex>

#include "core/process.h"

namespace halvo::testing {
namespace {

// Where status items live: ours, and the indicator library's (used when no tray host runs).
constexpr const char* kItemPaths[] = {"/StatusNotifierItem", "/org/ayatana/NotificationItem/halvo"};

core::RunResult gdbus(const std::string& dest, const std::string& path, const std::string& method,
                      std::vector<std::string> args = {}) {
  // The closing "--" ends gdbus's options, so an argument such as the "-1" of GetLayout is not
  // taken for one.
  std::vector<std::string> argv{"gdbus",         "call", "--session", "--dest", dest,
                                "--object-path", path,   "--method",  method,   "--"};
  argv.insert(argv.end(), args.begin(), args.end());
  core::RunOptions options;
  options.limit = std::chrono::seconds(10);
  return core::run_program(argv, options);
}

}  // namespace

std::optional<std::string> item_property(const std::string& service, const std::string& item, const std::string& name) {
  const auto got = gdbus(service, item, "org.freedesktop.DBus.Properties.Get", {"org.kde.StatusNotifierItem", name});
  if (!got.succeeded()) return std::nullopt;
  // "(<objectpath '/x'>,)" or "(<'text'>,)": the value between the first pair of quotes.
  const auto open = got.output.find('\'');
  const auto close = open == std::string::npos ? open : got.output.find('\'', open + 1);
  if (close == std::string::npos) return std::nullopt;
  // For "(<'text'>,)" open is 2 and close is 7, so 4 characters from index 3 are returned.
  return got.output.substr(open + 1, close - open - 1);
}

std::optional<DbusMenu> DbusMenu::at(const std::string& service, const std::string& item) {
  auto path = item_property(service, item, "Menu");
  if (!path) return std::nullopt;
  DbusMenu menu(service, *path);
  // A menu that cannot be read or shows no labelled entry counts as absent, so a caller may simply
  // try again later.
  if (menu.entries().empty()) return std::nullopt;
  return menu;
}

std::optional<DbusMenu> DbusMenu::of(pid_t pid) {
  const auto names = gdbus("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.ListNames");
  // Matches unique names such as ':1.42' only; well-known names are further names of the same
  // connections.
  const std::regex unique("'(:[0-9.]+)'");
  for (auto it = std::sregex_iterator(names.output.begin(), names.output.end(), unique); it != std::sregex_iterator();
       ++it) {
    const std::string name = (*it)[1];
    const auto owner = gdbus("org.freedesktop.DBus", "/org/freedesktop/DBus",
                             "org.freedesktop.DBus.GetConnectionUnixProcessID", {name});
    // The prefix and the comma make the match exact: pid 12 fits neither "uint32 112," nor "uint32
    // 123,".
    if (owner.output.find("uint32 " + std::to_string(pid) + ",") == std::string::npos) continue;
    for (const char* item : kItemPaths) {
      if (auto menu = at(name, item)) return menu;
    }
  }
  return std::nullopt;
}

std::vector<MenuEntry> DbusMenu::entries() const {
  // Parent 0 is the root, depth -1 asks for the whole tree and the empty list for all properties.
  const auto layout = gdbus(name_, path_, "com.canonical.dbusmenu.GetLayout", {"0", "-1", "[]"});
  std::vector<MenuEntry> entries;
  if (!layout.succeeded()) return entries;
  // gdbus quotes a label that holds an apostrophe with double quotes.
  const std::regex entry("<\\((\\d+), \\{[^}]*'label': <(?:'([^']*)'|\"([^\"]*)\")>");
  for (auto it = std::sregex_iterator(layout.output.begin(), layout.output.end(), entry); it != std::sregex_iterator();
       ++it) {
    // Testing `matched` rather than emptiness keeps a label printed as '' an empty string from
    // group 2.
    entries.push_back({std::stoi((*it)[1]), (*it)[2].matched ? (*it)[2].str() : (*it)[3].str()});
  }
  return entries;
}

// True means that the call was answered without error, not that the entry's action has finished.
bool DbusMenu::click(int id) const {
  return gdbus(name_, path_, "com.canonical.dbusmenu.Event", {std::to_string(id), "clicked", "<0>", "0"}).succeeded();
}

}  // namespace halvo::testing
