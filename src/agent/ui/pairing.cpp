/*
 * Assembles the pairing approval page as one HTML document with its stylesheet, script and logo
 * inlined, and builds the script that updates its countdown. pairing_html settles the theme, then
 * title_bar and body append to the same string in document order. The name and the code are passed
 * in, so they are escaped where they enter the markup. The countdown placeholder and
 * countdown_script are tied together only by the element id.
 */
#include "agent/ui/pairing.h"

#include "agent/ui/assets.h"
#include "agent/ui/html_writer.h"

namespace halvo::ui {

using detail::icon_button;
using detail::post;
using detail::tx;

namespace {

// One cell per ASCII digit; anything else in the code is left out. The separator sits before the
// fourth digit so six digits read as two groups of three.
void code_digits(std::string& out, std::string_view code) {
  // Counts the digits written, not the characters read: "12-3456" skips the dash and places the
  // separator before the 4. With three digits or fewer no separator appears.
  int digits = 0;
  for (char c : code) {
    if (c < '0' || c > '9') continue;
    if (digits == 3) out += "<i class=\"code-separator\" aria-hidden=\"true\"></i>";
    out += "<span class=\"digit\">";
    out += c;
    out += "</span>";
    ++digits;
  }
}

void title_bar(std::string& out) {
  out += "<header id=\"title-bar\"><div class=\"brand\"><img src=\"";
  out += logo_data_uri();
  out += "\" alt=\"\"><span>Halvo</span></div><div class=\"window-controls\">";
  icon_button(out, "icon", tx("Küçült", "Minimize"), "minus", "minimize");
  icon_button(out, "icon", tx("Büyüt / Geri yükle", "Maximize / Restore"), "maximize", "maximize");
  // Posts the same word as the Cancel button, so closing the window counts as declining.
  icon_button(out, "icon close", tx("Kapat", "Close"), "close", "no");
  out += "</div></header>";
}

void body(std::string& out, std::string_view name, std::string_view code) {
  out += "<section class=\"pairing-body\" aria-labelledby=\"pairing-title\"><p class=\"eyebrow\"><i class=\"dot\"></i>";
  out += tx("Bağlantı isteği", "Connection request");
  // The name isolated (a right-to-left name must not reorder the sentence) and in full as a tooltip
  // where a long one is cut short.
  out += "</p><h1 id=\"pairing-title\" title=\"";
  escape_into(out, name);
  out += "\"><bdi>";
  escape_into(out, name);
  out += "</bdi>";
  escape_into(out, tx(" bağlanmak istiyor", " wants to connect"));
  out += "</h1><div class=\"verify\" role=\"group\" aria-label=\"";
  out += tx("Eşleştirme doğrulama kodu", "Pairing verification code");
  out += "\"><div class=\"code\" aria-label=\"";
  // The label carries the code as given, while the cells below it show only its digits.
  escape_into(out, code);
  out += "\">";
  code_digits(out, code);
  out += "</div><p class=\"security\">";
  svg_into(out, "shield");
  out += "<span>";
  out += tx("Aynı kod telefonda da görünüyorsa onayla.", "Approve if the same code is shown on the phone.");
  out += "</span></p></div><div class=\"actions\"><button type=\"button\" class=\"cancel\"";
  // Called while the tag is still open; the > must follow it, because post adds to the button's
  // attributes.
  post(out, "no");
  out += '>';
  out += tx("Vazgeç", "Cancel");
  out += "</button><button type=\"button\" class=\"approve\"";
  post(out, "yes");
  out += '>';
  svg_into(out, "approve");
  out += "<span>";
  out += tx("Onayla", "Approve");
  // aria-live is off so that screen readers do not announce each change of the countdown. The dash
  // stands until countdown_script first replaces it.
  out += "</span></button></div><p class=\"countdown\" role=\"timer\" aria-live=\"off\">";
  svg_into(out, "timer");
  out += "<span>";
  out += tx("Kalan süre", "Time remaining");
  out += "</span><strong id=\"pairing-countdown\">—</strong></p></section>";
}

}  // namespace

std::string pairing_html(std::string_view name, std::string_view code, settings::Theme theme) {
  return pairing_html(name, code, theme, settings::resolved(settings::Theme::System) == settings::Theme::Dark);
}

std::string pairing_html(std::string_view name, std::string_view code, settings::Theme theme, bool system_dark) {
  // An explicit choice wins over the system: Light with system_dark true still gives a light page.
  const bool dark = theme == settings::Theme::Dark || (theme == settings::Theme::System && system_dark);
  std::string out;
  // Only a size estimate, with 4096 left for the markup and texts; a longer page merely
  // reallocates.
  out.reserve(assets::pairing_css.size() + assets::pairing_js.size() + logo_data_uri().size() + 4096);
  out += "<!DOCTYPE html><html lang=\"";
  out += detail::lang_code();
  out += "\" data-theme=\"";
  // window_background looks for this very attribute in the <html tag, so its spelling and quotes
  // must stay in step with that search.
  out += dark ? "dark" : "light";
  out +=
      "\"><head><meta charset=\"utf-8\"><meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">"
      "<title>Halvo</title><style>";
  out += assets::pairing_css;
  out += "</style></head><body><main class=\"pairing-window\">";
  title_bar(out);
  body(out, name, code);
  out += "</main><script>";
  out += assets::pairing_js;
  out += "</script></body></html>";
  return out;
}

std::string countdown_script(std::string_view text) {
  std::string out = "document.getElementById('pairing-countdown').textContent=";
  out += script(text);
  out += ';';
  return out;
}

}  // namespace halvo::ui
