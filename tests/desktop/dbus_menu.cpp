#include "desktop/dbus_menu.h"

#include <regex>

#include "core/process.h"

namespace halvo::testing {
namespace {

constexpr const char* MENU_PATH = "/org/ayatana/NotificationItem/halvo/Menu";

core::RunResult gdbus(const std::string& dest, const std::string& path, const std::string& method,
                      std::vector<std::string> args = {}) {
  std::vector<std::string> argv{"gdbus", "call", "--session", "--dest", dest, "--object-path", path, "--method", method,
                                "--"};
  argv.insert(argv.end(), args.begin(), args.end());
  core::RunOptions options;
  options.limit = std::chrono::seconds(10);
  return core::run_program(argv, options);
}

}  // namespace

std::optional<DbusMenu> DbusMenu::of(pid_t pid) {
  const auto names = gdbus("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.ListNames");
  const std::regex unique("'(:[0-9.]+)'");
  for (auto it = std::sregex_iterator(names.output.begin(), names.output.end(), unique); it != std::sregex_iterator();
       ++it) {
    const std::string name = (*it)[1];
    const auto owner = gdbus("org.freedesktop.DBus", "/org/freedesktop/DBus",
                             "org.freedesktop.DBus.GetConnectionUnixProcessID", {name});
    if (owner.output.find("uint32 " + std::to_string(pid) + ",") == std::string::npos) continue;
    DbusMenu menu(name);
    if (!menu.entries().empty()) return menu;
  }
  return std::nullopt;
}

std::vector<MenuEntry> DbusMenu::entries() const {
  const auto layout = gdbus(name_, MENU_PATH, "com.canonical.dbusmenu.GetLayout", {"0", "-1", "[]"});
  std::vector<MenuEntry> entries;
  if (!layout.succeeded()) return entries;
  // gdbus quotes a label that holds an apostrophe with double quotes.
  const std::regex entry("<\\((\\d+), \\{[^}]*'label': <(?:'([^']*)'|\"([^\"]*)\")>");
  for (auto it = std::sregex_iterator(layout.output.begin(), layout.output.end(), entry); it != std::sregex_iterator();
       ++it) {
    entries.push_back({std::stoi((*it)[1]), (*it)[2].matched ? (*it)[2].str() : (*it)[3].str()});
  }
  return entries;
}

bool DbusMenu::click(int id) const {
  return gdbus(name_, MENU_PATH, "com.canonical.dbusmenu.Event", {std::to_string(id), "clicked", "<0>", "0"})
      .succeeded();
}

}  // namespace halvo::testing
