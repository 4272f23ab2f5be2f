#pragma once
// The tray menu of a process as a tray host sees it: the com.canonical.dbusmenu object named by the
// `Menu` property of its status item, read with GetLayout and clicked with Event (through gdbus).

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace halvo::testing {

// A property of the org.kde.StatusNotifierItem at `service` and `item` (strings and object paths).
std::optional<std::string> item_property(const std::string& service, const std::string& item, const std::string& name);

struct MenuEntry {
  int id = 0;
  std::string label;
};

class DbusMenu {
 public:
  // The menu of the process `pid`, once it has one on the bus.
  static std::optional<DbusMenu> of(pid_t pid);
  // The menu of the status item at `service` and object path `item`, once it has one.
  static std::optional<DbusMenu> at(const std::string& service, const std::string& item);

  // The top-level entries in order; empty when the menu cannot be read.
  std::vector<MenuEntry> entries() const;
  bool click(int id) const;

 private:
  DbusMenu(std::string name, std::string path) : name_(std::move(name)), path_(std::move(path)) {}
  std::string name_;
  std::string path_;
};

}  // namespace halvo::testing
