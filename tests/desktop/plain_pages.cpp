/*
 * Supplies the interface loop with small HTML pages and the scripts that update them, gathered in
 * one Pages table of callbacks. Two builders produce whole documents, home and pairing; the other
 * callbacks return JavaScript to run inside a loaded page. Buttons report back by posting short
 * words through window.ipc, and scripts find their targets by element id, so the ids in the markup
 * and in the scripts have to agree.
 */
#include "desktop/plain_pages.h"

#include "agent/l10n/l10n.h"
#include "agent/ui/encode.h"
#include "agent/ui/page_scripts.h"
#include "agent/ui/pairing.h"

namespace halvo::desktop {
namespace {

// The setting is resolved first, and whatever does not resolve to Dark becomes light.
std::string theme_attr(settings::Theme theme) {
  return settings::resolved(theme) == settings::Theme::Dark ? "dark" : "light";
}

// Colours are variables that data-theme=dark overrides, so changing that one attribute on the root
// element recolours a loaded page. The quit dialog is in the page from the start but hidden by
// display:none.
constexpr std::string_view kStyle =
    "<style>:root{--bg:#faf9f6;--text:#1b1b19;--line:#e7e3db;--orange:#ff5416}"
    ":root[data-theme=dark]{--bg:#121316;--text:#f4f4f5;--line:#ffffff12}"
    "html,body{margin:0;background:var(--bg);color:var(--text);font:14px system-ui,sans-serif}"
    "header{height:40px;display:flex;align-items:center;gap:8px;padding:0 12px;border-bottom:1px solid var(--line)}"
    "header b{flex:1}main{padding:16px}button{font:inherit;padding:8px 14px;border-radius:8px;"
    "border:1px solid var(--line);background:transparent;color:inherit}"
    ".approve{background:var(--orange);color:#fff;border:0}.digit{font:bold 25px monospace;padding:0 4px}"
    "#quit-modal{display:none;position:fixed;inset:0;align-items:center;justify-content:center;background:#0006}"
    "#quit-modal>div{background:var(--bg);padding:16px;border-radius:12px;max-width:320px}</style>";

// Only the theme is read from the draft. l10n::text picks between its Turkish and English
// arguments, so the same call that chooses the wording also sets the lang attribute: with English
// texts it gives en.
std::string home_document(state::AppState& state, const settings::Settings& draft) {
  const auto connected = state.connected_name();
  std::string html = "<!DOCTYPE html><html lang=\"" + std::string(l10n::text("tr", "en")) + "\" data-theme=\"" +
                     theme_attr(draft.theme) + "\" data-page=\"home\"><head><meta charset=\"utf-8\">" +
                     std::string(kStyle) + "</head><body><header><b>Halvo</b><span id=\"link-text\">";
  // The connected name and the device name further down are escaped, since a character such as <
  // in them would otherwise be read as markup. Link and admission are separate facts: the page can
  // say Not connected and Connection: On at once.
  html += connected ? ui::escape(*connected) : std::string(l10n::text("Bağlı değil", "Not connected"));
  html +=
      "</span><button onclick=\"window.ipc.postMessage('settings-open')\">" +
      std::string(l10n::text("Ayarlar", "Settings")) +
      "</button><button onclick=\"window.ipc.postMessage('hide')\">×</button></header><main><h1>" +
      ui::escape(state.identity().device_name) +
      "</h1><p><button id=\"conn-btn\" "
      "onclick=\"window.ipc.postMessage('connection')\"><span id=\"conn-text\">" +
      std::string(state.admitted() ? l10n::text("Bağlantı: Açık", "Connection: On")
                                   : l10n::text("Bağlantı: Kapalı", "Connection: Off")) +
      "</span></button> <button onclick=\"window.ipc.postMessage('quit-ask')\">" +
      std::string(l10n::text("Çıkış Yap", "Quit")) +
      "</button></p><p id=\"settings-notice\"></p></main>"
      "<div id=\"quit-modal\"><div><p id=\"quit-copy\"></p><button onclick=\"window.ipc.postMessage('quit-cancel')\">" +
      std::string(l10n::text("Vazgeç", "Cancel")) +
      "</button> <button onclick=\"window.ipc.postMessage('quit-confirm')\">" +
      std::string(l10n::text("Çıkış Yap", "Quit")) + "</button></div></div></body></html>";
  return html;
}

std::string pairing_document(std::string_view name, std::string_view code, settings::Theme theme) {
  // One span per decimal digit, other characters being skipped: 12-3 gives three spans. The
  // aria-label below still carries the code as it was passed in, escaped.
  std::string digits;
  for (char c : code) {
    if (c >= '0' && c <= '9') digits += "<span class=\"digit\">" + std::string(1, c) + "</span>";
  }
  // The leading space belongs to the translated text, so the name Ada gives "Ada wants to
  // connect". Escaping happens once, on the joined title.
  const std::string title = std::string(name) + std::string(l10n::text(" bağlanmak istiyor", " wants to connect"));
  // The script stands at the end of the body, so the elements exist when it posts countdown-ready,
  // and the countdown shows a dash until a script fills it. Escape posts the same no as the Cancel
  // button. A primary press on the title bar posts drag unless it lands on a button.
  return "<!DOCTYPE html><html lang=\"" + std::string(l10n::text("tr", "en")) + "\" data-theme=\"" + theme_attr(theme) +
         "\"><head><meta charset=\"utf-8\">" + std::string(kStyle) +
         "</head><body><header id=\"title-bar\"><b>Halvo</b></header><main><h1 id=\"pairing-title\">" +
         ui::escape(title) + "</h1><div class=\"code\" aria-label=\"" + ui::escape(code) + "\">" + digits +
         "</div><p><button class=\"cancel\" onclick=\"window.ipc.postMessage('no')\">" +
         std::string(l10n::text("Vazgeç", "Cancel")) +
         "</button> <button class=\"approve\" id=\"approve\" "
         "onclick=\"window.ipc.postMessage('yes')\">" +
         std::string(l10n::text("Onayla", "Approve")) + "</button></p><p role=\"timer\" aria-live=\"off\">" +
         std::string(l10n::text("Kalan süre", "Time remaining")) +
         " <strong id=\"pairing-countdown\">—</strong></p></main><script>"
         "document.getElementById('title-bar').addEventListener('mousedown',e=>{if(e.button===0&&!e.target.closest('"
         "button'))"
         "window.ipc.postMessage('drag');});document.addEventListener('keydown',e=>{if(e.key==='Escape')"
         "window.ipc.postMessage('no');});window.ipc.postMessage('countdown-ready');</script></body></html>";
}

}  // namespace

Pages plain_pages() {
  Pages pages;
  pages.home_with_settings = home_document;
  // Builds the home document again, passes it as a script string to DOMParser and moves its body
  // into the live page. The live head, and with it the style, stays in place, so lang, theme and
  // page are copied over one by one. The page argument only sets data-page; the body is the home
  // markup whatever its value. The outer braces keep the page constant local, so the script can
  // run again in the same document.
  pages.render_page = [](state::AppState& state, const settings::Settings& draft, std::string_view page) {
    return "{const page=new DOMParser().parseFromString(" + ui::script(home_document(state, draft)) +
           ",'text/html');document.documentElement.lang=page.documentElement.lang;"
           "document.documentElement.dataset.theme=page.documentElement.dataset.theme;"
           "document.documentElement.dataset.page=" +
           ui::script(page) + ";document.body.replaceChildren(...page.body.childNodes);}";
  };
  // Updates the two texts in place with the same wording as home_document. The name is not
  // HTML-escaped here because textContent does not parse markup, and each element is tested first,
  // so a page without them is left alone.
  pages.refresh_status = [](state::AppState& state) {
    const auto connected = state.connected_name();
    const std::string link = connected ? *connected : std::string(l10n::text("Bağlı değil", "Not connected"));
    const std::string conn(state.admitted() ? l10n::text("Bağlantı: Açık", "Connection: On")
                                            : l10n::text("Bağlantı: Kapalı", "Connection: Off"));
    return "{const l=document.getElementById('link-text');if(l)l.textContent=" + ui::script(link) +
           ";const c=document.getElementById('conn-text');if(c)c.textContent=" + ui::script(conn) + ";}";
  };
  // The value is the text true or false, for dataset holds strings.
  pages.update_maximize_button = [](bool maximized) {
    return std::string("document.documentElement.dataset.maximized='") + (maximized ? "true" : "false") + "';";
  };
  // Has no test for a missing element, unlike refresh_status, so it needs a page that contains
  // settings-notice, as the home document does. Deleting the saved mark along with the text leaves
  // no trace of the last notice.
  pages.clear_settings_notice = [] {
    return std::string(
        "document.getElementById('settings-notice').textContent='';"
        "delete document.getElementById('settings-notice').dataset.saved;");
  };
  // The scripts whose texts the loop's tests check are the shipped ones.
  pages.settings_notice = ui::settings_notice_script;
  pages.quit_dialog = ui::quit_dialog_script;
  // Wrapped in a lambda so that the script is returned as a std::string.
  pages.quit_cancel = [] { return std::string(ui::quit_cancel_script()); };
  pages.pairing_html = pairing_document;
  pages.countdown = ui::countdown_script;
  return pages;
}

}  // namespace halvo::desktop
