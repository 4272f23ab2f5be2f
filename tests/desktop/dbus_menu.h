#pragma once
// The tray menu of a process as a tray host sees it: the com.canonical.dbusmenu object its indicator
// exports on the session bus, read with GetLayout and clicked with Event (through gdbus).

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace halvo::testing {

struct MenuEntry {
  int id = 0;
  std::string label;
};

class DbusMenu {
 public:
  // The menu of the process `pid`, once it has one on the bus.
  static std::optional<DbusMenu> of(pid_t pid);

  // The top-level entries in order; empty when the menu cannot be read.
  std::vector<MenuEntry> entries() const;
  bool click(int id) const;

 private:
  explicit DbusMenu(std::string name) : name_(std::move(name)) {}
  std::string name_;
};

}  // namespace halvo::testing
