#include "agent/desktop/tray.h"

#include "agent/l10n/l10n.h"
#include "agent/settings/settings.h"

namespace halvo::tray {

desktop::MenuTexts menu_texts() {
  return {std::string(l10n::text("Halvo'u aç", "Open Halvo")),
          std::string(l10n::text("Erişilebilirlik izni", "Accessibility permission")),
          std::string(l10n::text("Çıkış Yap", "Quit"))};
}

void Menu::sync_update_item(const std::optional<std::string>& label) {
  if (!label && shown_) {
    item_->remove_update();
    shown_.reset();
  } else if (label && label != shown_) {
    item_->show_update(*label);
    shown_ = label;
  }
  if (label == tooltip_) return;
  item_->set_tooltip(label ? "Halvo — " + *label : "Halvo");
  tooltip_ = label;
}

void Menu::refresh_language() {
  const desktop::MenuTexts texts = menu_texts();
  item_->set_text("open", texts.open);
  item_->set_text("quit", texts.quit);
}

void request_exit(state::AppState& state, std::atomic<bool>& exit_flag) {
  state.disable_connections();
  state.release_input();
  exit_flag.store(true);
}

bool dark_panel() { return settings::resolved(settings::Theme::System) == settings::Theme::Dark; }

}  // namespace halvo::tray
