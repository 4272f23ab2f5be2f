/*
 * Writes the inside of the settings page by appending HTML to the caller's string: a heading, the
 * language, appearance, startup and update cards, then an empty notice line. The chosen values
 * come from the draft, while the snapshot supplies the system language and the update state. The
 * page only displays these values. Its controls report a choice as a posted word, or as a data
 * attribute in the case of the language menu.
 */
#include <array>

#include "agent/ui/home_parts.h"
#include "agent/ui/html_writer.h"
#include "agent/ui/update_ui.h"

namespace halvo::ui::detail {
namespace {

struct Language {
  std::string_view code;
  std::string_view upper;
  std::string_view label;
};
// The order here is the order of the menu. Labels are left untranslated so that each language can
// be recognised by its own speakers. A further entry would also need its own case where
// language_card picks the trigger's text, which knows only Turkish and otherwise says English.
constexpr std::array<Language, 2> kLanguages{{{"tr", "TR", "Türkçe"}, {"en", "EN", "English"}}};

void heading(std::string& out) {
  out += "<div class=\"settings-head\">";
  icon_button(out, "icon back", tx("Geri", "Back"), "back", "settings-close");
  out += "<h1>";
  out += tx("Ayarlar", "Settings");
  out += "</h1></div>";
}

// A stored language that is neither code still counts as chosen, and reads as English.
void language_card(std::string& out, bool system_turkish, const std::optional<std::string>& stored) {
  const std::string_view system_code = system_turkish ? "tr" : "en";
  // The view points into `stored`, which outlives this call. Example: on a Turkish system with
  // "en" stored, the trigger reads English without the default mark, and the Turkish option is the
  // one marked as default.
  const std::string_view effective = stored ? std::string_view(*stored) : system_code;
  out += "<div class=\"setting-card language-card\"><h2 class=\"card-title\" id=\"language-label\">";
  svg_into(out, "language");
  out += "<span>";
  out += tx("Dil / Language", "Language / Dil");
  out +=
      "</span></h2><button type=\"button\" id=\"language-trigger\" class=\"language-trigger\" role=\"combobox\" "
      "aria-haspopup=\"listbox\" aria-controls=\"language-menu\" aria-expanded=\"false\" "
      "aria-labelledby=\"language-label language-value\"><span id=\"language-value\">";
  out += effective == "tr" ? "Türkçe" : "English";
  // Compares languages, not whether one was stored: "en" stored on an English system shows the
  // same mark as no choice at all.
  if (effective == system_code) out += tx(" (Varsayılan)", " (Default)");
  out += "</span>";
  svg_into(out, "chevron");
  out +=
      "</button><div id=\"language-menu\" class=\"language-menu\" role=\"listbox\" "
      "aria-labelledby=\"language-label\" hidden>";
  for (const auto& language : kLanguages) {
    const bool is_system = language.code == system_code;
    out += "<button type=\"button\" class=\"language-option\" role=\"option\" aria-selected=\"";
    out += language.code == effective ? "true" : "false";
    out += "\" tabindex=\"-1\" data-language=\"";
    // The system's own language is offered as "system" instead of its code, so choosing it is
    // distinct from pinning that language. On an English system the two options carry "tr" and
    // "system".
    out += is_system ? std::string_view("system") : language.code;
    out += "\"><span class=\"language-code\">";
    out += language.upper;
    out += "</span><span class=\"language-option-label\">";
    out += language.label;
    out += "</span>";
    if (is_system) {
      out += "<span class=\"language-default\">";
      out += tx("Varsayılan", "Default");
      out += "</span>";
    }
    out += "<span class=\"language-selected\"></span></button>";
  }
  out += "</div><p class=\"note\">";
  out += tx("Arayüz ve bildirimler seçilen dilde görüntülenir.",
            "The interface and notifications appear in the selected language.");
  out += "</p></div>";
}

// `title` and `label` are written as given, so callers must pass text without markup or quotes. An
// empty title leaves the attribute out altogether.
void theme_option(std::string& out, settings::Theme current, settings::Theme theme, std::string_view icon,
                  std::string_view label, std::string_view word, std::string_view title) {
  out += "<button type=\"button\" class=\"theme-option\" aria-pressed=\"";
  out += current == theme ? "true" : "false";
  out += '"';
  if (!title.empty()) {
    out += " title=\"";
    out += title;
    out += '"';
  }
  post(out, word);
  out += '>';
  svg_into(out, icon);
  out += "<span>";
  out += label;
  out += "</span></button>";
}

void appearance_card(std::string& out, settings::Theme theme) {
  out += "<div class=\"setting-card\"><h2 class=\"card-title\">";
  svg_into(out, "theme");
  out += "<span>";
  out += tx("Görünüm", "Appearance");
  out += "</span></h2><div class=\"theme-options\">";
  using settings::Theme;
  // The comparison is with the choice itself, not with the theme it resolves to, so System stays
  // pressed whether the system is light or dark.
  theme_option(out, theme, Theme::System, "monitor", tx("Sistem", "System"), "theme:system",
               kMacWording ? tx("macOS görünüm tercihini kullan", "Use the macOS appearance preference")
                           : tx("Sistem görünüm tercihini kullan", "Use the system appearance preference"));
  theme_option(out, theme, Theme::Light, "sun", tx("Açık", "Light"), "theme:light", {});
  theme_option(out, theme, Theme::Dark, "moon", tx("Koyu", "Dark"), "theme:dark", {});
  out += "</div></div>";
}

void system_card(std::string& out, bool launch_on_login) {
  const auto label = tx("Her açılışta otomatik olarak açılsın", "Open automatically at startup");
  out += "<div class=\"setting-card\"><h2 class=\"eyebrow\">";
  out += tx("Sistem Davranışları", "System Behavior");
  out += "</h2><div class=\"boot\"><label class=\"boot-label\" for=\"boot\"><strong>";
  out += label;
  out += "</strong><span>";
  out += tx("Bilgisayar başladığında sistem tepsisinde arka planda çalışır.",
            "Runs in the system tray when your computer starts.");
  out += "</span></label><label class=\"switch\"><input id=\"boot\" aria-label=\"";
  out += label;
  out += "\" type=\"checkbox\"";
  if (launch_on_login) out += " checked";
  // The message says only that the box was toggled; it does not carry the new value.
  out += " onchange=\"window.ipc.postMessage('startup')\"><span></span></label></div></div>";
}

}  // namespace

void settings_content(std::string& out, const HomeSnapshot& snap, const settings::Settings& draft) {
  heading(out);
  language_card(out, snap.system_turkish, draft.language);
  appearance_card(out, draft.theme);
  system_card(out, draft.launch_on_login);
  out += update_ui::settings_card(draft, snap.update);
  // Present but empty from the start, because a live region is announced when its content changes.
  // The scripts that set and clear the settings notice find it by this id.
  out += "<p id=\"settings-notice\" role=\"status\" aria-live=\"polite\"></p>";
}

}  // namespace halvo::ui::detail
