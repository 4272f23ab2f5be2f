// Writes every page of the windows, in both languages and both themes, plus the scripts the window
// evaluates in them, into one directory with an index.json describing them. The browser tests and
// scripts/screenshots load these files.

#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "agent/l10n/l10n.h"
#include "agent/ui/page_scripts.h"
#include "agent/ui/pairing.h"
#include "agent/ui/update_ui.h"
#include "ui/page_fixtures.h"

namespace {

using halvo::settings::Settings;
using halvo::settings::Theme;
namespace ui = halvo::ui;
namespace fs = std::filesystem;

// Collects the index in memory while the files go straight to disk. Nothing writes the index by
// itself, so main has to do that after the last page and script.
struct Writer {
  fs::path dir;
  nlohmann::json index = {{"pages", nlohmann::json::array()},
                          {"updates", nlohmann::json::array()},
                          {"scripts", nlohmann::json::object()}};

  // A stream that failed to open ignores the write and stays failed, so the one check covers a
  // missing folder as well as a failed write. Nothing catches the exception, so the program ends
  // instead of leaving out a page unnoticed.
  void file(const std::string& name, const std::string& text) {
    std::ofstream out(dir / name, std::ios::binary);
    out << text;
    if (!out) throw std::runtime_error("cannot write " + (dir / name).string());
  }
  // The caller's `meta` describes the page and this adds the file name, so home-en-dark.html is
  // listed with its kind, language, theme and file.
  void page(const std::string& name, const std::string& html, nlohmann::json meta) {
    file(name, html);
    meta["file"] = name;
    index["pages"].push_back(std::move(meta));
  }
  // The key names both the file and the index entry: "countdown" gives countdown.js. Using a key
  // twice would overwrite the first script.
  void script(const std::string& key, const std::string& text) {
    file(key + ".js", text);
    index["scripts"][key] = key + ".js";
  }
};

// The settings page as the window shows it after "settings-open": the same document on another page.
std::string as_settings(std::string html) {
  // Only the first match is changed. If the page no longer held this exact text, find would return
  // npos and replace would throw, so a changed attribute stops the program here.
  const std::string home = "data-page=\"home\"";
  html.replace(html.find(home), home.size(), "data-page=\"settings\"");
  return html;
}

// Two languages, two themes and three kinds of page give twelve files. The language is global and
// has to be set before a page is rendered.
void everyday_pages(Writer& w) {
  for (const std::string lang : {"tr", "en"}) {
    halvo::l10n::set_language(lang);
    for (const std::string theme : {"light", "dark"}) {
      auto snap = halvo::testing::everyday_snapshot();
      Settings draft;
      draft.theme = theme == "dark" ? Theme::Dark : Theme::Light;
      // Turkish pages: automatic language on a Turkish system; English pages: English chosen on a
      // Turkish system, so that the options carry "system" and "en".
      snap.system_turkish = true;
      if (lang == "en") draft.language = "en";
      // One document serves both the home and the settings file, so the two differ only in the
      // page that is marked as shown.
      const auto doc = ui::home_with_settings(snap, draft);
      const auto meta = [&](const char* kind) {
        return nlohmann::json{{"kind", kind}, {"lang", lang}, {"theme", theme}};
      };
      w.page("home-" + lang + "-" + theme + ".html", doc, meta("home"));
      w.page("settings-" + lang + "-" + theme + ".html", as_settings(doc), meta("settings"));
      w.page("pairing-" + lang + "-" + theme + ".html",
             ui::pairing_html("Ayşe'nin iPhone'u", "123456", draft.theme, false), meta("pairing"));
    }
  }
}

// `draft` is shared by these pages and changed on the way, so moving a page up or down can change
// what it shows.
void special_pages(Writer& w) {
  halvo::l10n::set_language("en");
  Settings draft;
  draft.theme = Theme::Light;
  auto english_system = halvo::testing::everyday_snapshot();
  // The draft chooses Turkish while the interface language stays English, since set_language is
  // not called again.
  draft.language = "tr";
  w.page("settings-tr-chosen.html", as_settings(ui::home_with_settings(english_system, draft)), {{"kind", "special"}});
  // From here on no language is chosen, so the pages below do not inherit the Turkish of the one
  // above.
  draft.language.reset();
  w.page("home-empty.html", ui::home_with_settings(halvo::testing::empty_snapshot(), draft), {{"kind", "special"}});
  w.page("home-hostile.html", ui::home_with_settings(halvo::testing::hostile_snapshot(), draft), {{"kind", "special"}});
  // The code has spaces, letters and a dash between its digits, and seven digits (1234567) instead
  // of the six on the other pages.
  w.page("pairing-hostile.html", ui::pairing_html(halvo::testing::kHostileName, " 12 3a4-56x7", Theme::Light, false),
         {{"kind", "special"}});
  // Names that test the pairing window's layout: right-to-left with an emoji, and 60 characters.
  w.page("pairing-arabic.html", ui::pairing_html("هاتف أحمد الجديد 📱", "482913", Theme::Light, false),
         {{"kind", "special"}});
  w.page("pairing-long.html",
         ui::pairing_html("Ayşegül'ün Çok Uzun İsimli Akıllı Telefonu Şğüıöç Denemesi 1", "482913", Theme::Light,
                          false),
         {{"kind", "special"}});
  auto checking = halvo::testing::everyday_snapshot();
  // The everyday snapshot has to carry an update view, as this changes the stage inside it.
  checking.update->stage = halvo::updater::Stage::Checking;
  w.page("settings-checking.html", as_settings(ui::home_with_settings(checking, draft)), {{"kind", "special"}});
  w.page("settings-updater-off.html", as_settings(ui::home_with_settings(halvo::testing::empty_snapshot(), draft)),
         {{"kind", "special"}});
}

// One snapshot is changed step by step, and the number in each refresh-restricted name is the
// count of restricted entries at that moment: 2, then 3, then 0. The order of the steps is
// therefore part of the result.
void page_scripts(Writer& w) {
  halvo::l10n::set_language("en");
  auto snap = halvo::testing::empty_snapshot();
  snap.connection_open = true;
  snap.accessibility_trusted = true;
  snap.connected_id = "c1";
  snap.paired = {{"c1", "Pixel 8"}, {"c2", "Galaxy"}, {"c3", "Moto"}};
  // c3 is paired as well as restricted, while x1 is restricted without being paired, so the script
  // has to deal with both.
  snap.restricted = {{"c3", "Moto", 90}, {"x1", "Stranger", 30}};
  w.script("refresh-restricted-2", ui::refresh_status_script(snap));
  snap.restricted.push_back({"x2", "Another", 45});
  w.script("refresh-restricted-3", ui::refresh_status_script(snap));
  snap.restricted.clear();
  // The last state also closes the connection, so refresh-restricted-0 has neither restricted
  // phones nor a connected one.
  snap.connected_id.reset();
  snap.connection_open = false;
  w.script("refresh-restricted-0", ui::refresh_status_script(snap));
  auto hostile = halvo::testing::hostile_snapshot();
  w.script("refresh-hostile", ui::refresh_status_script(hostile));
  w.script("refresh-empty", ui::refresh_status_script(halvo::testing::empty_snapshot()));

  Settings dark;
  dark.theme = Theme::Dark;
  w.script("render-settings-dark",
           ui::render_page_script(ui::home_with_settings(halvo::testing::everyday_snapshot(), dark), "settings"));
  w.script("maximize-true", ui::update_maximize_button_script(true));
  w.script("maximize-false", ui::update_maximize_button_script(false));
  w.script("notice-saved", ui::settings_notice_script("Settings saved.", true));
  w.script("clear-notice", std::string(ui::clear_settings_notice_script()));
  // The name holds double quotes and a closing script tag, either of which would break the script
  // or the page around it if it were put in unescaped.
  w.script("quit-show", ui::quit_dialog_script(std::string("Pixel \"8\" </script>")));
  w.script("quit-hide", std::string(ui::quit_cancel_script()));
  w.script("countdown", ui::countdown_script("01:30"));
  w.script("reveal", std::string(ui::reveal_window_script()));
}

// These pages are written with file() and listed under "updates", not "pages", because each entry
// also carries what its case expects of the banner and the layer. Case names have to differ, or
// one page would overwrite another.
void update_pages(Writer& w) {
  for (const std::string lang : {"en", "tr"}) {
    halvo::l10n::set_language(lang);
    for (const auto& c : halvo::testing::update_cases()) {
      auto snap = halvo::testing::everyday_snapshot();
      snap.update = c.view;
      Settings draft;
      draft.theme = Theme::Light;
      const auto name = "update-" + c.name + "-" + lang + ".html";
      w.file(name, ui::home_with_settings(snap, draft));
      w.index["updates"].push_back({{"file", name},
                                    {"name", c.name},
                                    {"lang", lang},
                                    {"banner_tone", c.banner_tone},
                                    {"banner_words", c.banner_words},
                                    {"layer_class", c.layer_class},
                                    {"layer_words", c.layer_words}});
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: halvo_page_writer DIRECTORY\n";
    return 2;
  }
  Writer w{argv[1]};
  // Opening a file for writing creates no folders, so the directory has to exist before the first
  // page.
  fs::create_directories(w.dir);
  everyday_pages(w);
  special_pages(w);
  page_scripts(w);
  update_pages(w);
  w.index["hostile"] = {{"name", halvo::testing::kHostileName}, {"id", halvo::testing::kHostileId}};
  // Has to come last: entries added to the index after this would not reach the disk.
  w.file("index.json", w.index.dump(2));
  return 0;
}
