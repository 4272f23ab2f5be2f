#pragma once
// The tray's menu: its texts in the current language and the update entry that comes and goes with
// the updater's label. Decisions only; the status item does the drawing.

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/desktop/panel.h"
#include "agent/state/app_state.h"

namespace halvo::tray {

desktop::MenuTexts menu_texts();

class Menu {
 public:
  explicit Menu(std::unique_ptr<desktop::StatusItem> item) : item_(std::move(item)) {}

  std::vector<std::string> take_clicks() { return item_->take_clicks(); }
  // Adds, renames or removes the update entry and keeps the tooltip in step with it.
  void sync_update_item(const std::optional<std::string>& label);
  // "open" and "quit" follow the language; "accessibility" keeps the text it was built with.
  void refresh_language();

 private:
  std::unique_ptr<desktop::StatusItem> item_;
  std::optional<std::string> shown_;
  std::optional<std::string> tooltip_;
};

// Quits the agent: connections off, the session cancelled with "connections-disabled", every held
// button and key released, and the loop told to end.
void request_exit(state::AppState& state, std::atomic<bool>& exit_flag);

// Whether the panels that hold the tray are dark: taken from the desktop's colour scheme, as no host
// tells its panel's colour.
bool dark_panel();

}  // namespace halvo::tray
