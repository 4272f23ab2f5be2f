#include "agent/ui/home.h"

#include <algorithm>
#include <cstdio>

#include "agent/l10n/l10n.h"
#include "agent/trust/system_name.h"
#include "agent/ui/html_writer.h"
#include "input/event_backend.h"

namespace halvo::ui {

using detail::tx;

HomeSnapshot status_snapshot(state::AppState& state, bool accessibility_trusted) {
  HomeSnapshot snap;
  snap.connected_id = state.connected_id();
  snap.connection_open = state.admitted();
  snap.accessibility_trusted = accessibility_trusted;
  state.with_store([&](const trust::PairStore& store) {
    for (const auto& entry : store.entries()) snap.paired.push_back({entry.client_id, entry.display_name});
  });
  snap.restricted = state.blocked_clients();
  return snap;
}

// While another computer holds this one's name in discovery, phones tell the two apart by the
// alternative name the announcement took, so the window names the computer that way.
std::string discovery_name(state::AppState& state) {
  const auto announced = state.announced_name();
  if (announced && announced->alternative) return announced->name;
  return trust::system_name().value_or(state.identity().device_name);
}

HomeSnapshot snapshot(state::AppState& state, bool accessibility_trusted, std::optional<updater::View> update) {
  auto snap = status_snapshot(state, accessibility_trusted);
  snap.computer_name = discovery_name(state);
  snap.discovery_name = snap.computer_name;
  snap.system_turkish = l10n::system_is_turkish();
  snap.system_dark = settings::resolved(settings::Theme::System) == settings::Theme::Dark;
  snap.update = std::move(update);
  // Read with each page rather than each status refresh: the backend's warnings take the input lock.
  const std::vector<std::string> warnings = state.input_warnings();
  snap.consent_each_start = std::find(warnings.begin(), warnings.end(), input::consent_warning()) != warnings.end();
  return snap;
}

std::string_view theme_attribute(settings::Theme theme, bool system_dark) {
  if (theme == settings::Theme::System) return system_dark ? "dark" : "light";
  return theme == settings::Theme::Dark ? "dark" : "light";
}

namespace {

bool is_restricted(const HomeSnapshot& snap, std::string_view id) {
  return std::any_of(snap.restricted.begin(), snap.restricted.end(),
                     [&](const state::BlockedClient& blocked) { return blocked.client_id == id; });
}

// `onclick` posting a prefix joined in the page to the id's literal, so no id can end the attribute
// or the string.
void post_with_id(std::string& out, std::string_view prefix, std::string_view id) {
  out += " onclick=\"window.ipc.postMessage('";
  out += prefix;
  out += "'+";
  escape_into(out, script(id));
  out += ")\"";
}

// A phone's name, isolated from the text around it (a right-to-left name must not reorder the row)
// and in full as a tooltip where the row cuts it short.
void device_name(std::string& out, std::string_view name) {
  out += "<span class=\"device-name\" dir=\"auto\" title=\"";
  escape_into(out, name);
  out += "\">";
  escape_into(out, name);
  out += "</span>";
}

void device_card(std::string& out, const DeviceRow& device, bool live) {
  out += "<div class=\"card\"><span class=\"device-icon\">";
  svg_into(out, "phone");
  out += "<i class=\"device-dot\" data-live=\"";
  out += live ? "true" : "false";
  out += "\" title=\"";
  out += live ? tx("Bağlı", "Connected") : tx("Bağlı değil", "Not connected");
  out += "\"></i></span>";
  device_name(out, device.name);
  const auto remove = tx("Cihazı Sil", "Delete Device");
  out += "<button type=\"button\" class=\"trash\" title=\"";
  out += remove;
  out += "\" aria-label=\"";
  out += remove;
  out += '"';
  post_with_id(out, "drop:", device.id);
  out += '>';
  svg_into(out, "trash");
  out += "</button><button type=\"button\" class=\"cut\"";
  if (!live) out += " disabled";
  post_with_id(out, "cut:", device.id);
  out += '>';
  svg_into(out, "unlink");
  out += "<span>";
  out += tx("Bağlantıyı Kes", "Disconnect");
  out += "</span></button></div>";
}

void empty(std::string& out, std::string_view text) {
  out += "<div class=\"empty\">";
  out += text;
  out += "</div>";
}

}  // namespace

bool no_devices_shown(const HomeSnapshot& snap) {
  return std::all_of(snap.paired.begin(), snap.paired.end(),
                     [&](const DeviceRow& device) { return is_restricted(snap, device.id); });
}

std::string devices_html(const HomeSnapshot& snap) {
  std::string out;
  out.reserve(1024 * (snap.paired.size() + 1));
  bool any = false;
  for (const auto& device : snap.paired) {
    if (is_restricted(snap, device.id)) continue;
    device_card(out, device, snap.connected_id && *snap.connected_id == device.id);
    any = true;
  }
  if (!any) empty(out, tx("Kayıtlı cihaz yok", "No saved devices"));
  return out;
}

std::string restricted_devices_html(const HomeSnapshot& snap) {
  if (snap.restricted.empty()) {
    std::string out;
    empty(out, tx("Kısıtlanan cihaz yok", "No restricted devices"));
    return out;
  }
  auto rows = snap.restricted;
  std::stable_sort(rows.begin(), rows.end(), [](const state::BlockedClient& a, const state::BlockedClient& b) {
    if (a.display_name != b.display_name) return a.display_name < b.display_name;
    return a.client_id < b.client_id;
  });
  std::string out;
  out.reserve(768 * (rows.size() + 1));
  for (const auto& row : rows) {
    out += "<div class=\"restricted-card\">";
    svg_into(out, "lock");
    device_name(out, row.display_name);
    char remaining[32];
    std::snprintf(remaining, sizeof remaining, "%llu:%02llu",
                  static_cast<unsigned long long>(row.remaining_seconds / 60),
                  static_cast<unsigned long long>(row.remaining_seconds % 60));
    out += "<small>";
    out += remaining;
    out += "</small><button type=\"button\" class=\"cut\"";
    post_with_id(out, "unblock:", row.client_id);
    out += '>';
    out += tx("Engeli kaldır", "Unblock");
    out += "</button></div>";
  }
  out += "<button type=\"button\" class=\"cut reset-limits\"";
  detail::post(out, "reset-limits");
  out += '>';
  out += tx("Tüm deneme kısıtlarını sıfırla", "Reset all attempt restrictions");
  out += "</button>";
  return out;
}

std::string restricted_count(const HomeSnapshot& snap) { return std::to_string(snap.restricted.size()); }

}  // namespace halvo::ui
