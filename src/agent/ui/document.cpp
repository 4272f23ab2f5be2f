#include "agent/ui/assets.h"
#include "agent/ui/home.h"
#include "agent/ui/home_parts.h"
#include "agent/ui/html_writer.h"
#include "agent/ui/update_ui.h"

namespace halvo::ui {

using detail::icon_button;
using detail::post;
using detail::tx;

namespace detail {

std::string_view link_text(bool connected) {
  return connected ? tx("Bağlı", "Connected") : tx("Bağlı değil", "Not connected");
}

std::string_view connection_text(const HomeSnapshot& snap) {
  // Says what the switch allows, not that something is connected: beside the header's "Not
  // connected", "Connection: On" read as a contradiction.
  if (!snap.connection_open) return tx("Telefonlar bağlanamaz", "Phones cannot connect");
  if (!snap.accessibility_trusted) return tx("Erişilebilirlik izni gerekli", "Accessibility permission required");
  return tx("Telefonlar bağlanabilir", "Phones can connect");
}

// How to pair, under an empty device list: the name phones list this computer by, then the code.
void pair_hint(std::string& out, const HomeSnapshot& snap) {
  out += "<p id=\"pair-hint\" class=\"pair-hint\"";
  if (!no_devices_shown(snap)) out += " hidden";
  out += '>';
  out += tx("Telefonunuzda, bu ağda Halvo'yu açın ve «", "Open Halvo on your phone on this network and choose «");
  out += "<bdi>";
  escape_into(out, snap.discovery_name);
  out += "</bdi>";
  out += tx("» bilgisayarını seçin. Ardından kodun burada da aynı olduğunu kontrol edin.",
            "». Then check that the code matches here.");
  out += "</p>";
}

}  // namespace detail

namespace {

void header(std::string& out, const HomeSnapshot& snap) {
  const bool connected = snap.connected_id.has_value();
  out += "<header ondblclick=\"window.ipc.postMessage('maximize')\"><div class=\"brand\"><img src=\"";
  out += logo_data_uri();
  out += "\" alt=\"\"><span>Halvo</span></div><div class=\"link-status\" id=\"link-status\" data-connected=\"";
  out += connected ? "true" : "false";
  out += "\"><i></i><span id=\"link-text\">";
  out += detail::link_text(connected);
  out += "</span></div><div class=\"window-controls\" ondblclick=\"event.stopPropagation()\">";
  icon_button(out, "icon settings-button", tx("Ayarlar", "Settings"), "settings", "settings-open");
  icon_button(out, "icon", tx("Küçült", "Minimize"), "minus", "minimize");
  const auto maximize = tx("Büyüt", "Maximize");
  out += "<button type=\"button\" class=\"icon\" id=\"maximize-btn\" title=\"";
  out += maximize;
  out += "\" aria-label=\"";
  out += maximize;
  out += '"';
  post(out, "maximize");
  out += "><span class=\"when-normal\">";
  svg_into(out, "maximize");
  out += "</span><span class=\"when-maximized\">";
  svg_into(out, "restore");
  out += "</span></button>";
  icon_button(out, "icon close", tx("Kapat", "Close"), "close", "hide");
  out += "</div></header>";
}

void accessibility_notice(std::string& out, bool trusted) {
  out += "<aside id=\"accessibility\" class=\"mac-permission\"";
  if (trusted) out += " hidden";
  out += "><p>";
  out += detail::kMacWording
             ? tx("Telefonla kontrol için Halvo’a Erişilebilirlik izni verin. İzin zaten açıksa eski Halvo kaydını "
                  "kaldırıp bu kopyayı yeniden ekleyin.",
                  "Allow Halvo in Accessibility to enable phone control. If already enabled, remove the old Halvo "
                  "entry and add this copy again.")
             : tx("Telefonla kontrol için Halvo'yu bir X11 oturumunda ya da GNOME, KDE Plasma veya sway gibi bir "
                  "Wayland masaüstünde açın; bu oturuma giriş olayı gönderilemiyor. Neyin eksik olduğu halvo.log "
                  "dosyasında yazılı.",
                  "Open Halvo in an X11 session or on a GNOME, KDE Plasma or sway Wayland desktop to enable phone "
                  "control; input cannot be sent to this session. halvo.log says what is missing.");
  out += "</p><div class=\"permission-actions\"><button type=\"button\" class=\"secondary-button\"";
  post(out, "accessibility");
  out += '>';
  out += tx("İzin ayarlarını aç", "Open permission settings");
  out += "</button><button type=\"button\" class=\"quiet-button\"";
  post(out, "reveal-app");
  out += '>';
  out += detail::kMacWording ? tx("Bu Halvo’u Finder’da göster", "Show this Halvo in Finder")
                             : tx("Bu Halvo’u dosya yöneticisinde göster", "Show this Halvo in the file manager");
  out += "</button></div></aside>";
}

// A desktop portal that cannot remember the user's consent asks for it on the computer each time.
void consent_notice(std::string& out, bool shown) {
  if (!shown) return;
  out += "<aside id=\"consent\" class=\"mac-permission\"><p>";
  out +=
      tx("Bu masaüstü her bağlantıda izin istiyor: bir telefon kontrolü her aldığında bilgisayarda açılan "
         "uzaktan denetim isteğini onaylayın.",
         "This desktop asks for permission at every connection: each time a phone takes control, approve the "
         "remote control request on the computer.");
  out += "</p></aside>";
}

void home_page(std::string& out, const HomeSnapshot& snap, std::string_view banner) {
  out += "<section id=\"home-page\">";
  accessibility_notice(out, snap.accessibility_trusted);
  consent_notice(out, snap.consent_each_start);
  out += "<div id=\"update-banner\">";
  out += banner;
  out += "</div><section class=\"host\"><span class=\"host-icon\">";
  svg_into(out, "monitor");
  out += "</span><h1>";
  escape_into(out, snap.computer_name);
  out += "</h1></section><section class=\"devices\"><h2 class=\"eyebrow\">";
  out += tx("Cihaz Durumu", "Device Status");
  out += "</h2><div id=\"devices\">";
  out += devices_html(snap);
  out += "</div>";
  detail::pair_hint(out, snap);
  const auto count = restricted_count(snap);
  out += "<details id=\"restrictions\"";
  out += snap.restricted.empty() ? "" : " open";
  out += " data-count=\"";
  out += count;
  out += "\"><summary>";
  svg_into(out, "chevron");
  out += "<span>";
  out += tx("Kısıtlanan Cihazlar", "Restricted Devices");
  out += "</span><span id=\"restricted-count\" class=\"count\">";
  out += count;
  out += "</span></summary><div id=\"restricted-devices\">";
  out += restricted_devices_html(snap);
  out += "</div></details></section></section>";
}

void bottom_actions(std::string& out, const HomeSnapshot& snap) {
  const auto open = snap.connection_open ? "true" : "false";
  out +=
      "<footer><div id=\"home-actions\" class=\"bottom-actions\"><button type=\"button\" id=\"conn-btn\" "
      "class=\"connection-button\" data-open=\"";
  out += open;
  out += "\" aria-pressed=\"";
  out += open;
  out += '"';
  post(out, "connection");
  out += "><span id=\"conn-text\">";
  out += detail::connection_text(snap);
  out +=
      "</span><span class=\"switch-graphic\" aria-hidden=\"true\"><i></i></span></button>"
      "<button type=\"button\" class=\"quiet-button quit-button\"";
  post(out, "quit-ask");
  out += '>';
  svg_into(out, "exit");
  out += "<span>";
  out += tx("Çıkış Yap", "Quit");
  out +=
      "</span></button></div><div id=\"settings-actions\" class=\"bottom-actions\"><button type=\"button\" "
      "class=\"primary-button save-button\"";
  post(out, "save-settings");
  out += '>';
  out += tx("Kaydet", "Save");
  out += "</button></div><a class=\"help\" href=\"#\" onclick=\"window.ipc.postMessage('help');return false;\">";
  out += tx("Yardım &amp; Destek", "Help &amp; Support");
  svg_into(out, "external");
  out += "</a></footer>";
}

void quit_modal(std::string& out) {
  out +=
      "<div id=\"quit-modal\" class=\"quit-modal\" role=\"dialog\" aria-modal=\"true\" aria-labelledby=\"quit-title\">"
      "<div class=\"sheet\"><div class=\"badge\">";
  svg_into(out, "exit");
  out += "</div><h2 id=\"quit-title\">";
  out += tx("Halvo'tan Çıkılsın mı?", "Quit Halvo?");
  out += "</h2><p id=\"quit-copy\"></p><div class=\"action-group\"><button type=\"button\" class=\"secondary-button\"";
  post(out, "quit-cancel");
  out += '>';
  out += tx("Vazgeç", "Cancel");
  out += "</button><button type=\"button\" class=\"primary-button\"";
  post(out, "quit-confirm");
  out += '>';
  out += tx("Çıkış Yap", "Quit");
  out += "</button></div></div></div>";
}

}  // namespace

std::string home_with_settings(const HomeSnapshot& snap, const settings::Settings& draft) {
  const auto update = update_ui::embedded(snap.update);
  std::string out;
  out.reserve(assets::main_css.size() + assets::language_menu_js.size() + 12000 + 1100 * snap.paired.size() +
              800 * snap.restricted.size());
  out += "<!DOCTYPE html><html lang=\"";
  out += detail::lang_code();
  out += "\" data-theme=\"";
  out += theme_attribute(draft.theme, snap.system_dark);
  out +=
      "\" data-page=\"home\"><head><meta charset=\"utf-8\"><meta name=\"viewport\" "
      "content=\"width=device-width,initial-scale=1\"><title>Halvo</title><style>";
  out += assets::main_css;
  out += "</style></head><body><main>";
  header(out, snap);
  out += "<div class=\"workspace\">";
  home_page(out, snap, update.banner);
  out += "<section id=\"settings-page\">";
  detail::settings_content(out, snap, draft);
  out += "</section></div>";
  bottom_actions(out, snap);
  out += "</main><div id=\"update-layer\">";
  out += update.layer;
  out += "</div>";
  quit_modal(out);
  out += "<script>";
  out += assets::language_menu_js;
  out += assets::dialogs_js;
  out += "</script></body></html>";
  return out;
}

}  // namespace halvo::ui
