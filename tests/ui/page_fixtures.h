/*
 * Builds ready-made snapshots in plain code, so page tests can draw a state without running the
 * application behind it. Each function returns a fresh value that a test may change freely. The
 * updater table instead alters one view step by step inside a block and stores a copy after each
 * step, so the order of the lines in a block matters.
 */
#pragma once
// States the page tests draw: ordinary ones for the pictures, hostile ones for the escaping, and a
// table of updater snapshots covering every banner row and both sheets.

#include <string>
#include <vector>

#include "agent/ui/home.h"
#include "agent/updater/view.h"

namespace halvo::testing {

// Names and ids from phones may hold anything; these try to end attributes, strings and elements.
inline const std::string kHostileName =
    "Ali \"<b>x</b>\" & 'Veli' \\ \n</script><img src=x onerror=\"window.ipc.postMessage('pwned')\">";
// The quotes and bracket try to close a string and a call inside an inline handler, the slashes
// comment out whatever follows, and the end tag tries to leave a script element.
inline const std::string kHostileId = "id'\");window.ipc.postMessage('pwned');//\"<>&\\\n</script>";

// c1 is connected, c4 is both paired and restricted, and c9 is restricted without being paired, so
// the two lists overlap without being equal. Tests rely on there being two restricted devices.
inline ui::HomeSnapshot everyday_snapshot() {
  ui::HomeSnapshot snap;
  snap.connected_id = "c1";
  snap.connection_open = true;
  snap.accessibility_trusted = true;
  snap.paired = {{"c1", "Ayşe'nin iPhone'u"}, {"c2", "Pixel 8"}, {"c3", "Telefon"}, {"c4", "Galaxy Tab"}};
  // The last value is the time left in seconds: 125 is 2:05 and 3540 is 59:00.
  snap.restricted = {{"c4", "Galaxy Tab", 125}, {"c9", "Bilinmeyen telefon", 3540}};
  snap.computer_name = "Çalışma Masası";
  snap.discovery_name = snap.computer_name;
  snap.update = updater::View{};
  snap.update->checked = true;
  snap.update->auto_update = true;
  return snap;
}

// Nothing is paired or restricted, the switch is off and the permission is missing, so the page
// has to show its empty lists and its permission notice.
inline ui::HomeSnapshot empty_snapshot() {
  ui::HomeSnapshot snap;
  snap.connection_open = false;
  snap.accessibility_trusted = false;
  snap.computer_name = "studio";
  snap.discovery_name = "studio";
  return snap;
}

inline ui::HomeSnapshot hostile_snapshot() {
  ui::HomeSnapshot snap;
  snap.connected_id = kHostileId;
  snap.connection_open = true;
  snap.accessibility_trusted = true;
  snap.paired = {{kHostileId, kHostileName}, {"plain", "Plain"}};
  // The suffix makes this a different device from the paired one. With the same id it would be
  // left out of the device list, and the hostile name would not be drawn there.
  snap.restricted = {{kHostileId + "2", kHostileName, 61}};
  snap.computer_name = kHostileName;
  snap.discovery_name = kHostileName;
  return snap;
}

// One updater snapshot and what the window must offer for it (the words its buttons post).
struct UpdateCase {
  std::string name;
  // nullopt stands for no updater at all, unlike a default View, which is an updater with nothing
  // to offer.
  std::optional<updater::View> view;
  std::string banner_tone;  // empty: no banner
  // May be empty even with a tone set: the banner then shows without buttons, as while
  // downloading.
  std::vector<std::string> banner_words;
  std::string layer_class;  // empty: no sheet
  std::vector<std::string> layer_words;
};

// The starting point for most cases: a version is on offer, automatic updates are on and nothing
// has gone wrong yet.
inline updater::View offered(std::string version = "2.4.0") {
  updater::View v;
  v.version = std::move(version);
  v.auto_update = true;
  v.checked = true;
  return v;
}

// Each push_back copies the view, so later changes to v do not reach cases already stored.
inline std::vector<UpdateCase> update_cases() {
  using updater::Failure;
  using updater::Stage;
  std::vector<UpdateCase> cases;
  cases.push_back({"updater-off", std::nullopt, "", {}, "", {}});
  cases.push_back({"up-to-date", updater::View{}, "", {}, "", {}});
  {
    updater::View v;
    v.just_updated = "2.3.0";
    cases.push_back({"just-updated", v, "ok", {"update-dismiss"}, "", {}});
  }
  {
    auto v = offered();
    v.stage = Stage::Downloading;
    v.progress = 42;
    cases.push_back({"downloading", v, "info", {}, "", {}});
    // progress is still 42 here and in the restarting case; neither expects anything different for
    // it.
    v.stage = Stage::Preparing;
    cases.push_back({"preparing", v, "info", {}, "", {}});
    v.stage = Stage::Restarting;
    cases.push_back({"restarting", v, "info", {}, "", {}});
  }
  {
    auto v = offered();
    v.failures = 3;
    v.gave_up = true;
    v.last_failure = Failure::Disk;
    cases.push_back({"gave-up", v, "warn", {"update-retry", "update-download"}, "", {}});
    // Prompting adds a sheet on top of the banner, which keeps its own buttons.
    v.prompt = true;
    cases.push_back({"gave-up-prompt",
                     v,
                     "warn",
                     {"update-retry", "update-download"},
                     "update-modal",
                     {"update-later", "update-download"}});
  }
  {
    auto v = offered();
    v.failures = 1;
    cases.push_back({"failed-auto", v, "warn", {"update-retry"}, "", {}});
    v.auto_update = false;
    cases.push_back({"failed-manual", v, "warn", {"update-retry"}, "", {}});
  }
  {
    auto v = offered();
    v.ready = true;
    cases.push_back({"ready", v, "info", {"update-now"}, "", {}});
  }
  {
    auto v = offered();
    v.auto_update = false;
    cases.push_back({"offered-manual", v, "info", {"update-now"}, "", {}});
    v.prompt = true;
    // Outer blanks, a line break and markup give the notes something to trim and escape; the
    // expected words list only the buttons.
    v.notes = "  Faster pairing.\nFixes <script> & more.  ";
    cases.push_back({"prompt", v, "info", {"update-now"}, "update-modal", {"update-later", "update-now"}});
  }
  cases.push_back({"background", offered(), "info", {}, "", {}});
  {
    auto v = offered();
    // A required update shows the locking sheet in place of a banner, and each of these cases
    // still offers quitting.
    v.required = true;
    cases.push_back({"required", v, "", {}, "update-lock", {"update-now", "quit-ask"}});
    v.failures = 3;
    v.gave_up = true;
    v.last_failure = Failure::Network;
    cases.push_back({"required-gave-up", v, "", {}, "update-lock", {"update-retry", "update-download", "quit-ask"}});
    // gave_up is still set, yet the retry and download buttons are gone: a running stage outranks
    // the earlier failure.
    v.stage = Stage::Downloading;
    v.progress = 7;
    cases.push_back({"required-downloading", v, "", {}, "update-lock", {"quit-ask"}});
  }
  {
    // No version is set, so there is nothing to install and quitting is the only button.
    updater::View v;
    v.required = true;
    cases.push_back({"required-nothing-offered", v, "", {}, "update-lock", {"quit-ask"}});
  }
  return cases;
}

}  // namespace halvo::testing
