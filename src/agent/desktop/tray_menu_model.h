#pragma once
// The tray menu as numbered entries, the shape a D-Bus menu (com.canonical.dbusmenu) publishes: the
// root is 0, each entry keeps its number for the whole run, and the layout's revision grows whenever
// an entry comes or goes. Kept free of D-Bus so that its bookkeeping can be checked on its own.

#include <string>
#include <string_view>
#include <vector>

#include "agent/desktop/panel.h"

namespace halvo::desktop {

class TrayMenuModel {
 public:
  struct Entry {
    int id = 0;
    std::string name;  // "open", "accessibility", "quit", "update"
    std::string label;
  };
  // What a change did to the menu: nothing, one entry's label, or the list of entries.
  enum class Change { None, Label, Layout };

  explicit TrayMenuModel(const MenuTexts& texts);

  // The entries shown, top to bottom: the update entry while it is there, then open, accessibility and
  // quit.
  std::vector<const Entry*> shown() const;
  // A shown entry by number; null for the root, an unknown number or the hidden update entry.
  const Entry* find(int id) const;
  unsigned revision() const { return revision_; }

  Change set_text(std::string_view name, const std::string& text);
  Change show_update(const std::string& text);
  Change remove_update();

 private:
  Entry* entry(std::string_view name);

  std::vector<Entry> entries_;
  bool update_shown_ = false;
  unsigned revision_ = 1;
};

}  // namespace halvo::desktop
