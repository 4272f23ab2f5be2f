#pragma once
// The main window's document (home page and settings page in one) and the fragments that are later
// replaced in place. Rendering is a pure function of a snapshot of the application state, so that it
// can be tested and written to files without a window.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/settings/settings.h"
#include "agent/state/app_state.h"
#include "agent/updater/view.h"

namespace halvo::ui {

struct DeviceRow {
  std::string id;
  std::string name;  // display name ("Telefon" when the phone gave none)

  bool operator==(const DeviceRow&) const = default;
};

// Everything the pages show that does not come from the settings draft.
struct HomeSnapshot {
  std::optional<std::string> connected_id;  // the phone in session
  bool connection_open = false;             // connections enabled and no mandatory update
  bool accessibility_trusted = false;
  bool consent_each_start = false;               // the desktop asks the user each time a phone takes control
  std::vector<DeviceRow> paired;                 // store order
  std::vector<state::BlockedClient> restricted;  // unsorted; rendering sorts
  std::string computer_name;
  std::string discovery_name;           // the name phones list this computer by (discovery_name)
  bool system_turkish = false;          // the system prefers Turkish
  bool system_dark = false;             // the System theme currently resolves to dark
  std::optional<updater::View> update;  // none while the updater is not running
};

// Reads the application state (store under its lock, the blocked list, the session) once.
// The computer name is the system's, else the identity's stored device name; the announced name
// instead while the announcement had to take an alternative one. Runs the desktop's
// language and appearance queries (cached / cheap), so call it on the interface thread.
HomeSnapshot snapshot(state::AppState& state, bool accessibility_trusted, std::optional<updater::View> update);
// The name phones see for this computer when they look for it on the network, as the first-run hint
// names it: for now the computer's name, as the window shows it.
std::string discovery_name(state::AppState& state);
// Only what refresh_status shows (session, switch, trust, device lists): no program is started, so
// the periodic refresh can take one every time.
HomeSnapshot status_snapshot(state::AppState& state, bool accessibility_trusted);

// The whole document, with the update presentation of `snap` embedded (update_ui::embedded).
std::string home_with_settings(const HomeSnapshot& snapshot, const settings::Settings& draft);

// Fragments of the home page.
std::string devices_html(const HomeSnapshot& snapshot);
std::string restricted_devices_html(const HomeSnapshot& snapshot);
std::string restricted_count(const HomeSnapshot& snapshot);
// Whether the device list shows no phone, which is when the first-run hint shows.
bool no_devices_shown(const HomeSnapshot& snapshot);

// "dark" or "light" for a draft theme on this system.
std::string_view theme_attribute(settings::Theme theme, bool system_dark);

}  // namespace halvo::ui
