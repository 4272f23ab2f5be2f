#pragma once
// What the event loop needs of the platform: windows holding a web view, the tray's status item, and
// a way to build both. The GTK implementations live in linux/; tests use recording fakes.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"

namespace halvo::desktop {

// Which window a panel is: the main window, or the pairing window of one request.
struct PanelKind {
  std::optional<std::uint64_t> pairing;  // the request number; absent for the main window
  bool is_main() const { return !pairing.has_value(); }
};

// A native window with its web view. Destroying it closes the window.
class Panel {
 public:
  virtual ~Panel() = default;
  // Runs a script in the page; errors are ignored.
  virtual void eval(const std::string& script) = 0;
  // Shows the window, de-miniaturises it and gives it the focus.
  virtual void reveal() = 0;
  virtual void hide() = 0;
  virtual bool visible() = 0;
  virtual void minimize() = 0;
  virtual void toggle_maximize() = 0;
  virtual bool maximized() = 0;
  // Starts a window move driven by the pointer button that is down now.
  virtual void begin_drag() = 0;
};

// The tray icon and its menu. Item identifiers: "open", "accessibility", "quit", "update".
class StatusItem {
 public:
  virtual ~StatusItem() = default;
  // The identifiers of the items clicked since the last call, in order.
  virtual std::vector<std::string> take_clicks() = 0;
  virtual void set_text(const std::string& id, const std::string& text) = 0;
  // Puts the update item at the top of the menu with `text`, or changes its text when it is there.
  virtual void show_update(const std::string& text) = 0;
  virtual void remove_update() = 0;
  virtual void set_tooltip(const std::string& text) = 0;
};

struct MenuTexts {
  std::string open;
  std::string accessibility;
  std::string quit;
};

class Shell {
 public:
  virtual ~Shell() = default;
  // A hidden window showing `html`; it reports "ready" once the page has loaded.
  virtual core::Result<std::unique_ptr<Panel>> panel(const std::string& html, PanelKind kind) = 0;
  virtual core::Result<std::unique_ptr<StatusItem>> status_item(const MenuTexts& texts) = 0;
  // A desktop notification that the pairing window of `request` opened; choosing it posts
  // "pair:N:front". Nothing happens where the desktop shows no notifications.
  virtual void notify_pairing(std::uint64_t request, const std::string& title, const std::string& body) = 0;
  virtual void withdraw_pairing_notice(std::uint64_t request) = 0;
};

}  // namespace halvo::desktop
