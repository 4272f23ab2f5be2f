#pragma once
// The boundary between the agent and its interface modules, shared objects built beside the program:
// the toolkit (GTK and AppIndicator: the tray item, message dialogs and the main loop) and the web
// panels (WebKitGTK windows). The agent loads the toolkit only when an interface is to be shown (and,
// when a tray host shows the agent's own D-Bus tray item, only for a first window or dialog), and the
// web panels only when a first window opens, so a run without an interface maps none of those
// libraries and a tray-only one maps no WebKit (nor GTK, with a tray host).
//
// A module links no library of the agent (its link refuses undefined symbols), so there is exactly
// one logger, one settings store and one state in the process: what the module needs of the agent
// comes through `ToolkitHost`, and every type crossing the boundary is header-only. Both sides are
// built together; the loader refuses a module from another build (see linux/toolkit_loader.h).

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "agent/desktop/event_loop.h"
#include "agent/desktop/panel.h"
#include "agent/system/dialogs.h"
#include "core/error.h"
#include "core/log.h"

namespace halvo::desktop {

// What the agent lends the module. Every member is set.
struct ToolkitHost {
  // Writes an event to the agent's log under the desktop's target; `error` may be empty.
  void (*log)(log::Level level, std::string_view message, std::string_view error) = nullptr;
  // Replaces the file at `path` with `bytes` in one step, creating its directory first.
  core::Result<void> (*write_file)(const std::filesystem::path& path, std::string_view bytes) = nullptr;
  // Whether the desktop's panels are dark now, for the tray picture of hosts that take pixels only.
  bool (*dark_panel)() = nullptr;
  // The toolkit opened its X connection (an Xlib Display*): the agent takes over what happens when
  // the server goes away, which the toolkit would answer by ending the process on the spot.
  void (*x_display_opened)(void* display) = nullptr;
};

// A window holding a web view that may show nothing but `url` (a data URL).
struct PanelSetup {
  PanelKind kind;
  std::string title;
  std::string url;
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  bool keep_above = false;
  // The page's own background, painted behind the view before the page has drawn.
  std::uint8_t background[3] = {0, 0, 0};
};

// Events of a panel (page messages, close requests, load ends), delivered on the main thread.
using Post = std::function<void(Event)>;

class Toolkit {
 public:
  using Wake = void (*)();
  // One pass of the loop; answers how long the loop may sleep before the next pass unless woken
  // first (nothing: until woken).
  using Tick = std::function<std::optional<std::chrono::milliseconds>()>;

  virtual ~Toolkit() = default;
  // Connects to the display on the first call; false when there is none. Main thread only, as is
  // every other member but `waker`.
  virtual bool init() = 0;
  virtual core::Result<std::unique_ptr<StatusItem>> status_item(const MenuTexts& texts) = 0;
  // Runs the main loop until `quit`: `tick` once at the start, soon after each call of the waker and
  // when the time the last tick asked for has passed; `stop` for each SIGINT or SIGTERM.
  virtual void run(Tick tick, std::function<void()> stop) = 0;
  // Ends the running main loop; does nothing when none runs.
  virtual void quit() = 0;
  // A function safe to call from any thread while `run` runs.
  virtual Wake waker() = 0;
  // Message dialogs on this display (see dialog.h).
  virtual std::unique_ptr<dialogs::Dialogs> dialogs() = 0;
  virtual void show_notice(const std::string& title, const std::string& text) = 0;
};

// Windows holding a web view, on the toolkit's display (which must be initialised).
class WebPanels {
 public:
  virtual ~WebPanels() = default;
  virtual core::Result<std::unique_ptr<Panel>> panel(const PanelSetup& setup, Post post) = 0;
  // The desktop's activation token for the pairing window of `request` (its notification was chosen):
  // the window's next presentation carries it, which is what lets it come forward on Wayland.
  virtual void activation_token(std::uint64_t request, std::string token) = 0;
};

// Each module's one exported function: its object, alive until the process ends, for this host (which
// must outlive it too).
using ToolkitEntry = Toolkit* (*)(const ToolkitHost* host);
using WebPanelsEntry = WebPanels* (*)(const ToolkitHost* host);
inline constexpr const char* kToolkitEntry = "halvo_interface_toolkit";
inline constexpr const char* kWebPanelsEntry = "halvo_web_panels";
// The modules' file names, in the directory of the program.
inline constexpr const char* kToolkitModule = "halvo-interface.so";
inline constexpr const char* kWebPanelsModule = "halvo-web-panels.so";

}  // namespace halvo::desktop
