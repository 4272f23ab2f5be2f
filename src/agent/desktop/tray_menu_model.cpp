#include "agent/desktop/tray_menu_model.h"

namespace halvo::desktop {
namespace {

// The update entry is numbered last although it shows first: numbers never change meaning, so a
// click on a menu read before the update came still hits the entry it was meant for.
constexpr int kUpdateId = 4;

}  // namespace

TrayMenuModel::TrayMenuModel(const MenuTexts& texts)
    : entries_{{1, "open", texts.open},
               {2, "accessibility", texts.accessibility},
               {3, "quit", texts.quit},
               {kUpdateId, "update", ""}} {}

std::vector<const TrayMenuModel::Entry*> TrayMenuModel::shown() const {
  std::vector<const Entry*> out;
  for (const Entry& entry : entries_) {
    if (entry.id != kUpdateId) out.push_back(&entry);
  }
  if (update_shown_) out.insert(out.begin(), &entries_.back());
  return out;
}

const TrayMenuModel::Entry* TrayMenuModel::find(int id) const {
  for (const Entry* entry : shown()) {
    if (entry->id == id) return entry;
  }
  return nullptr;
}

TrayMenuModel::Entry* TrayMenuModel::entry(std::string_view name) {
  for (Entry& entry : entries_) {
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

TrayMenuModel::Change TrayMenuModel::set_text(std::string_view name, const std::string& text) {
  Entry* found = entry(name);
  if (found == nullptr || found->label == text) return Change::None;
  found->label = text;
  // A hidden update entry changes nothing that is shown.
  return found->id == kUpdateId && !update_shown_ ? Change::None : Change::Label;
}

TrayMenuModel::Change TrayMenuModel::show_update(const std::string& text) {
  if (update_shown_) return set_text("update", text);
  entries_.back().label = text;
  update_shown_ = true;
  ++revision_;
  return Change::Layout;
}

TrayMenuModel::Change TrayMenuModel::remove_update() {
  if (!update_shown_) return Change::None;
  update_shown_ = false;
  ++revision_;
  return Change::Layout;
}

}  // namespace halvo::desktop
