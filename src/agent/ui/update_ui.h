#pragma once
// What the window shows of the updater: the banner, the update sheet, the settings card and its
// status line, drawn from the updater's snapshot alone.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "agent/settings/settings.h"
#include "agent/ui/web_view.h"
#include "agent/updater/view.h"

namespace halvo::update_ui {

// `view` is none while the updater is not running.
using MaybeView = std::optional<updater::View>;

struct Rendered {
  std::string banner;  // HTML; empty: no banner
  std::string layer;   // HTML; empty: no sheet
  std::string status;  // plain text; may be empty

  bool operator==(const Rendered&) const = default;
};

struct Embedded {
  std::string banner;
  std::string layer;
};

Rendered render(const MaybeView& view);

// For the first rendering of the page.
Embedded embedded(const MaybeView& view);

// What the open page shows of the update presentation, so that a refresh with unchanged state sends
// nothing. One per page, kept by whoever draws and refreshes it; one thread at a time.
class Shown {
 public:
  // The page was drawn (see `embedded`) from `view`.
  void record(const MaybeView& view);
  // The script that pushes a changed rendering into the page, or none when it equals what the page
  // shows (which it then records).
  std::optional<std::string> refresh_script(const MaybeView& view);
  void refresh(ui::WebView& web_view, const MaybeView& view);

 private:
  // Banner, layer and status joined by "\0".
  std::string SHOWN;
};

// The automatic-update card of the settings page.
std::string settings_card(const settings::Settings& settings, const MaybeView& view);

std::string status(const MaybeView& view);
std::optional<std::string> progress(updater::Stage stage, std::uint8_t percent);
// The failure's sentence escaped and followed by one space; empty for none.
std::string reason(std::optional<updater::Failure> failure);

struct Sheet {
  std::string_view css_class;
  std::string_view role;
  std::string_view icon;
  std::string_view title;
  std::string paragraph;  // HTML
  std::string extra;      // HTML
  std::string actions;    // HTML, concatenated
  bool single_action = false;
  std::string trailing;  // HTML
};
std::string sheet(const Sheet& sheet);
// A primary "update-now" button with `label`.
std::string button(std::string_view label);

}  // namespace halvo::update_ui
