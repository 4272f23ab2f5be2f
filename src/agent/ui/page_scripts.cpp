/*
 * Builds, as strings, the JavaScript that changes the main window in place, and hands it to a
 * WebView for evaluation. Runtime text passes through script() or script_into() to become a script
 * value before it lands in the source, while booleans go in as fixed literals. The builders touch
 * no window, so their output can be examined on its own. window_background works the other way
 * round: it reads a rendered document and picks the native colour that suits its theme.
 */
#include "agent/ui/page_scripts.h"

#include "agent/ui/encode.h"
#include "agent/ui/home_parts.h"
#include "agent/ui/html_writer.h"

namespace halvo::ui {

using detail::tx;

// The script's outer braces give `page` block scope; a top-level const would be a redeclaration
// error the second time the script ran in the same document. DOMParser does not run the scripts of
// the document it parses, so this swaps markup only.
std::string render_page_script(std::string_view document, std::string_view page) {
  std::string out = "{const page=new DOMParser().parseFromString(";
  out += script(document);
  out +=
      ",'text/html');document.documentElement.lang=page.documentElement.lang;"
      "document.documentElement.dataset.theme=page.documentElement.dataset.theme;"
      "document.documentElement.dataset.page=";
  out += script(page);
  // The spread copies the live childNodes list before any node moves, so moving them cannot
  // disturb the iteration. Listeners attached directly to the replaced nodes go away with them.
  out += ";document.body.replaceChildren(...page.body.childNodes);}";
  return out;
}

void render_page(WebView& view, const HomeSnapshot& snapshot, const settings::Settings& draft, std::string_view page) {
  view.evaluate_script(render_page_script(home_with_settings(snapshot, draft), page));
}

std::string refresh_status_script(const HomeSnapshot& snap) {
  // Quoted because data and ARIA attributes hold strings. Having an id at all is what counts as
  // connected, whatever the id is.
  const char* connected = snap.connected_id ? "'true'" : "'false'";
  const char* open = snap.connection_open ? "'true'" : "'false'";
  const auto devices = devices_html(snap);
  const auto restricted = restricted_devices_html(snap);
  std::string out;
  // Escaping the markup (every < > " of it) can nearly double it; one allocation keeps the periodic refresh cheap.
  out.reserve((devices.size() + restricted.size()) * 2 + 1024);
  // Elements missing from the current page are skipped, so one absent id does not stop the later
  // updates.
  out +=
      "{const set=(id,apply)=>{const node=document.getElementById(id);if(node)apply(node);};"
      "set('link-status',node=>{node.dataset.connected=";
  out += connected;
  out += ";});set('link-text',node=>{node.textContent=";
  script_into(out, detail::link_text(snap.connected_id.has_value()));
  out += ";});set('conn-text',node=>{node.textContent=";
  script_into(out, detail::connection_text(snap));
  out += ";});set('conn-btn',node=>{node.dataset.open=";
  out += open;
  out += ";node.setAttribute('aria-pressed',";
  out += open;
  out += ");});set('devices',node=>{node.innerHTML=";
  script_into(out, devices);
  out += ";});set('pair-hint',node=>{node.hidden=";
  // `hidden` is a real boolean property, hence no quotes here: the string 'false' would be truthy
  // and hide the hint.
  out += no_devices_shown(snap) ? "false" : "true";
  out += ";});set('restricted-devices',node=>{node.innerHTML=";
  script_into(out, restricted);
  const auto count = script(restricted_count(snap));
  out += ";});set('restricted-count',node=>{node.textContent=";
  out += count;
  // The disclosure opens by itself only when restrictions appear; after that it stays as the user left it.
  out += ";});set('restrictions',node=>{const count=Number(";
  out += count;
  // A missing data-count becomes NaN, and NaN>0 is false, so the negated test treats it like 0.
  // Going from 0 to 2 opens the disclosure, 2 to 3 leaves it alone, and 3 to 0 to 1 opens it
  // again. The count must be stored last, after the old one was compared.
  out += ");if(count>0&&!(Number(node.dataset.count)>0))node.open=true;node.dataset.count=String(count);});}";
  return out;
}

void refresh_status(WebView& view, const HomeSnapshot& snapshot) {
  view.evaluate_script(refresh_status_script(snapshot));
}

std::string update_maximize_button_script(bool maximized) {
  // The label names what the next click does, not the present state.
  const auto label = maximized ? tx("Geri yükle", "Restore") : tx("Büyüt", "Maximize");
  std::string out = "{document.documentElement.dataset.maximized=";
  out += maximized ? "'true'" : "'false'";
  out += ";const button=document.getElementById('maximize-btn');if(button){button.title=";
  out += script(label);
  out += ";button.setAttribute('aria-label',";
  out += script(label);
  out += ");}}";
  return out;
}

void update_maximize_button(WebView& view, bool maximized) {
  view.evaluate_script(update_maximize_button_script(maximized));
}

// Deletes data-saved instead of setting it to 'false', because 'false' marks a failed save. The
// settings notice must be on the page, as a null lookup would throw.
std::string_view clear_settings_notice_script() {
  return "document.getElementById('settings-notice').textContent='';"
         "delete document.getElementById('settings-notice').dataset.saved;";
}

void clear_settings_notice(WebView& view) { view.evaluate_script(clear_settings_notice_script()); }

std::string settings_notice_script(std::string_view text, bool saved) {
  std::string out = "document.getElementById('settings-notice').textContent=";
  out += script(text);
  out += ";document.getElementById('settings-notice').dataset.saved='";
  out += saved ? "true" : "false";
  // Saved from the bottom of a long page, the notice would appear below the fold.
  out += "';document.getElementById('settings-notice').scrollIntoView({block:'nearest'});";
  return out;
}

// The name goes in unescaped: quit_dialog_script encodes the whole text as a script value and
// assigns it through textContent, where markup is not parsed.
std::string quit_text(const std::optional<std::string>& connected_name) {
  if (!connected_name) {
    return std::string(tx("Masaüstü sunucusu kapatıldığında Halvo kapanır ve telefon kumandası durur.",
                          "Closing the desktop server will quit Halvo and stop phone control."));
  }
  std::string out(tx("Masaüstü sunucusu kapatıldığında bağlı olan telefonun (",
                     "Closing the desktop server will disconnect the phone ("));
  out += *connected_name;
  out += tx(") kumanda bağlantısı kesilecek ve fare kontrolü duracaktır.", ") and stop mouse control.");
  return out;
}

std::string quit_dialog_script(const std::optional<std::string>& connected_name) {
  std::string out = "document.getElementById('quit-copy').textContent=";
  out += script(quit_text(connected_name));
  out += ";document.getElementById('quit-modal').style.display='flex';";
  return out;
}

std::string_view quit_cancel_script() { return "document.getElementById('quit-modal').style.display='none';"; }

// Wrapped in a function so that `return` can leave early. An entrance still running is cancelled
// by its id, so repeated reveals do not stack. The animation has no fill mode, so after 180 ms the
// page's own styles apply again.
std::string_view reveal_window_script() {
  return "(()=>{const main=document.querySelector('body > main');"
         "if(!main||typeof main.animate!=='function'||matchMedia('(prefers-reduced-motion: reduce)').matches)return;"
         "if(document.getAnimations)for(const running of document.getAnimations())"
         "if(running.id==='halvo-window-entrance')running.cancel();"
         "main.animate([{opacity:0,transform:'translateY(5px)'},{opacity:1,transform:'none'}],"
         "{duration:180,easing:'ease-out',id:'halvo-window-entrance'});})();";
}

Rgb window_background(std::string_view document, bool pairing) {
  // Only the root element's attribute counts: the page's own stylesheet names the dark theme too.
  const auto root = document.find("<html");
  // A missing <html or closing > ends as npos, which gives an empty tag and therefore the light
  // colours. The attribute must match the searched text exactly, double quotes included.
  const auto root_end = root == std::string_view::npos ? root : document.find('>', root);
  const std::string_view tag =
      root_end == std::string_view::npos ? std::string_view{} : document.substr(root, root_end - root);
  if (tag.find("data-theme=\"dark\"") != std::string_view::npos) {
    return pairing ? Rgb{0x12, 0x13, 0x16} : Rgb{0x1c, 0x1c, 0x1a};
  }
  return pairing ? Rgb{0xfa, 0xf9, 0xf6} : Rgb{0xfa, 0xf9, 0xf5};
}

}  // namespace halvo::ui
