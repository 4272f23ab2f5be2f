/*
 * Checks the HTML and scripts the interface produces as plain text; no browser runs. Tests build a
 * snapshot and a settings draft, pass them to the page functions and look for exact fragments, so
 * a change of markup, attribute order or wording shows up here. The interface language is shared
 * state outside the snapshot, which the fixture sets before a test and clears after it.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agent/l10n/l10n.h"
#include "agent/l10n/platform_texts.h"
#include "agent/ui/encode.h"
#include "agent/ui/home.h"
#include "agent/ui/icons.h"
#include "agent/ui/page_scripts.h"
#include "agent/ui/pairing.h"
#include "ui/page_fixtures.h"
#include "ui/recording_web_view.h"

namespace halvo::ui {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The expected texts are English, whatever the machine's language is. Clearing the choice
// afterwards keeps a test that switches to Turkish from affecting the tests that run after it.
class Pages : public ::testing::Test {
 protected:
  void SetUp() override { l10n::set_language("en"); }
  void TearDown() override { l10n::set_language(std::nullopt); }
};

// Escaping is not idempotent: an ampersand that already starts an entity is escaped again, so text
// must pass through once and no more.
TEST_F(Pages, EscapeReplacesTheFiveCharacters) {
  EXPECT_EQ(escape("a&b<c>d\"e'f"), "a&amp;b&lt;c&gt;d&quot;e&#39;f");
  EXPECT_EQ(escape("&amp;"), "&amp;amp;");
}

TEST_F(Pages, ScriptLiteralIsSafeInScriptsAndAttributes) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"plain", "\"plain\""},
      {"</script>", "\"\\u003c/script\\u003e\""},
      {"a&b", "\"a\\u0026b\""},
      {"quote\" back\\ line\n", "\"quote\\\" back\\\\ line\\n\""},
      {"it's", "\"it's\""},
      {"\xE2\x80\xA8\xE2\x80\xA9", "\"\\u2028\\u2029\""},
      {"Türkçe", "\"Türkçe\""},
      {"bad\xFF", "\"bad\xEF\xBF\xBD\""},
      {"\xED\xA0\x80x", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDx\""},
      {"\x01\x1f\t\r", "\"\\u0001\\u001f\\t\\r\""},
      {"\xF0\x9F\x93\xB1", "\"\xF0\x9F\x93\xB1\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(script(c.in), c.out);
  }
}

// An unknown name still gives the svg wrapper, only with no drawing in it, so the place the icon
// takes in the markup remains.
TEST_F(Pages, IconsWrapTheirDrawingAndUnknownNamesAreEmpty) {
  EXPECT_EQ(svg("minus"), R"(<svg aria-hidden="true" viewBox="0 0 24 24"><path d="M6 12h12"/></svg>)");
  EXPECT_EQ(svg("nope"), R"(<svg aria-hidden="true" viewBox="0 0 24 24"></svg>)");
  EXPECT_THAT(logo_data_uri(), ::testing::StartsWith("data:image/svg+xml;base64,PHN2Zy"));
}

// The text itself is desktop::countdown_text's, tested with the pairing queue.
TEST_F(Pages, CountdownScriptPutsTheTextIntoThePage) {
  // The text goes in as a script literal and is assigned to textContent, so it is never parsed as
  // markup.
  EXPECT_EQ(countdown_script("01:30"), "document.getElementById('pairing-countdown').textContent=\"01:30\";");
}

// The separator is placed by counting the digits shown, not the characters received: "1 2a3b4"
// draws 1, 2, 3, the separator and 4. The aria-label keeps the code as it came.
TEST_F(Pages, PairingCodeShowsOnlyDigitsWithTheSeparatorBeforeTheFourth) {
  const auto page = pairing_html("Pixel", "123456", settings::Theme::Dark, false);
  EXPECT_THAT(page, HasSubstr("<span class=\"digit\">3</span><i class=\"code-separator\" aria-hidden=\"true\"></i>"
                              "<span class=\"digit\">4</span>"));
  EXPECT_THAT(page, HasSubstr("data-theme=\"dark\""));
  const auto mixed = pairing_html("Pixel", "1 2a3b4", settings::Theme::System, false);
  EXPECT_THAT(mixed, HasSubstr("aria-label=\"1 2a3b4\"><span class=\"digit\">1</span><span class=\"digit\">2</span>"
                               "<span class=\"digit\">3</span><i class=\"code-separator\" aria-hidden=\"true\"></i>"
                               "<span class=\"digit\">4</span></div>"));
  // With the system theme chosen, the last argument decides, and false gives the light page.
  EXPECT_THAT(mixed, HasSubstr("data-theme=\"light\""));
  // The name appears twice, as an attribute and as text, and must be escaped in both. The bdi
  // element keeps a right-to-left name from reordering the words around it.
  EXPECT_THAT(pairing_html("<b>", "1", settings::Theme::Light, false),
              HasSubstr("<h1 id=\"pairing-title\" title=\"&lt;b&gt;\"><bdi>&lt;b&gt;</bdi> wants to connect</h1>"));
}

// The rows go in as 2, 9, 1 and must come out as 1, 9, 2: both devices named a come first, ordered
// by id, and then b.
TEST_F(Pages, RestrictedDevicesSortByNameThenIdAndShowMinutesAndSeconds) {
  HomeSnapshot snap;
  snap.restricted = {{"2", "b", 125}, {"9", "a", 5}, {"1", "a", 60}};
  const auto html = restricted_devices_html(snap);
  // The id is written as a script literal and then escaped for the attribute, so its quotes appear
  // as &quot;, which the browser turns back before running the handler.
  const auto a1 = html.find("unblock:'+&quot;1&quot;");
  const auto a9 = html.find("unblock:'+&quot;9&quot;");
  const auto b2 = html.find("unblock:'+&quot;2&quot;");
  ASSERT_NE(a1, std::string::npos);
  EXPECT_LT(a1, a9);
  EXPECT_LT(a9, b2);
  // 125 seconds are 2 minutes and 5 seconds; the seconds are padded to two digits and the minutes
  // are not.
  EXPECT_THAT(html, HasSubstr("<small>2:05</small>"));
  EXPECT_THAT(html, HasSubstr("<small>0:05</small>"));
  EXPECT_THAT(html, HasSubstr("reset-limits"));
  EXPECT_EQ(restricted_count(snap), "3");
  EXPECT_EQ(restricted_devices_html(HomeSnapshot{}), "<div class=\"empty\">No restricted devices</div>");
}

// Gamma is both paired and restricted, and so belongs only to the restricted list.
TEST_F(Pages, DeviceListLeavesRestrictedDevicesOutAndOnlyTheConnectedOneCanBeCut) {
  HomeSnapshot snap;
  snap.connected_id = "a";
  snap.paired = {{"a", "Alpha"}, {"b", "Beta"}, {"c", "Gamma"}};
  snap.restricted = {{"c", "Gamma", 10}};
  const auto html = devices_html(snap);
  EXPECT_THAT(html, HasSubstr("data-live=\"true\" title=\"Connected\""));
  EXPECT_THAT(html, HasSubstr("data-live=\"false\" title=\"Not connected\""));
  EXPECT_THAT(html,
              HasSubstr(
                  "<button type=\"button\" class=\"cut\" onclick=\"window.ipc.postMessage('cut:'+&quot;a&quot;)\">"));
  // Devices that are not connected keep their button but have it disabled, so the rows have the
  // same shape.
  EXPECT_THAT(
      html,
      HasSubstr(
          "<button type=\"button\" class=\"cut\" disabled onclick=\"window.ipc.postMessage('cut:'+&quot;b&quot;)\">"));
  EXPECT_THAT(html, Not(HasSubstr("Gamma")));
  EXPECT_EQ(devices_html(HomeSnapshot{}), "<div class=\"empty\">No saved devices</div>");
}

TEST_F(Pages, ConnectionLabelPrefersOffOverMissingPermission) {
  HomeSnapshot snap;
  // Holds snap by reference, so each call sees the changes made since the last one. Only the
  // statement that sets the label is cut out, up to its semicolon, because the script sets other
  // texts as well.
  auto label = [&] {
    const auto script = refresh_status_script(snap);
    const auto at = script.find("set('conn-text',node=>{node.textContent=");
    return script.substr(at, script.find(';', at) - at);
  };
  // A default snapshot has both the switch off and the permission missing, and the label must name
  // the switch. The next steps remove one obstacle at a time.
  EXPECT_THAT(label(), HasSubstr("Phones cannot connect"));
  snap.connection_open = true;
  EXPECT_THAT(label(), HasSubstr("Accessibility permission required"));
  snap.accessibility_trusted = true;
  EXPECT_THAT(label(), HasSubstr("Phones can connect"));
}

// A stored language wins over the system's, and with none stored the system's is shown. Turkish is
// marked as the default even when it was chosen explicitly on a Turkish system. A stored code that
// is not known shows as English without the mark.
TEST_F(Pages, LanguageValueFollowsTheDraftAndTheSystem) {
  struct Case {
    bool system_turkish;
    std::optional<std::string> stored;
    const char* value;
  } cases[] = {
      {true, std::nullopt, "Türkçe (Default)"},
      {false, std::nullopt, "English (Default)"},
      {true, "en", "English"},
      {false, "tr", "Türkçe"},
      {true, "tr", "Türkçe (Default)"},
      {false, "deu", "English"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    HomeSnapshot snap;
    snap.system_turkish = c.system_turkish;
    settings::Settings draft;
    draft.language = c.stored;
    EXPECT_THAT(home_with_settings(snap, draft),
                HasSubstr(std::string("<span id=\"language-value\">") + c.value + "</span>"));
  }
}

TEST_F(Pages, DocumentCarriesLanguageThemeAndDisclosureState) {
  auto snap = testing::everyday_snapshot();
  settings::Settings draft;
  // The draft is left at its defaults, so the theme follows this flag.
  snap.system_dark = true;
  const auto doc = home_with_settings(snap, draft);
  EXPECT_THAT(doc, ::testing::StartsWith("<!DOCTYPE html><html lang=\"en\" data-theme=\"dark\" data-page=\"home\">"));
  // The section starts open only when it has something in it: two devices here, none in the empty
  // snapshot below.
  EXPECT_THAT(doc, HasSubstr("<details id=\"restrictions\" open data-count=\"2\">"));
  // The permission notice stays in the document and only its hidden attribute changes, so a
  // missing permission shows it without new markup.
  EXPECT_THAT(doc, HasSubstr("<aside id=\"accessibility\" class=\"mac-permission\" hidden>"));
  const auto empty = home_with_settings(testing::empty_snapshot(), draft);
  EXPECT_THAT(empty, HasSubstr("<details id=\"restrictions\" data-count=\"0\">"));
  EXPECT_THAT(empty, HasSubstr("<aside id=\"accessibility\" class=\"mac-permission\">"));
  // The language is read while the page is built, so the same snapshot and draft now give a
  // Turkish document.
  l10n::set_language("tr");
  EXPECT_THAT(home_with_settings(snap, draft), HasSubstr("<html lang=\"tr\""));
}

TEST_F(Pages, WindowBackgroundMatchesTheTheme) {
  // The theme is taken from the page's own text. The flag picks between two sets of colours, and
  // it is true for the pairing pages below; the two light colours differ only in the last blue
  // step, f5 against f6.
  EXPECT_EQ(window_background("<html data-theme=\"dark\">", false), (Rgb{0x1c, 0x1c, 0x1a}));
  EXPECT_EQ(window_background("<html data-theme=\"dark\">", true), (Rgb{0x12, 0x13, 0x16}));
  EXPECT_EQ(window_background("<html data-theme=\"light\">", false), (Rgb{0xfa, 0xf9, 0xf5}));
  EXPECT_EQ(window_background("<html data-theme=\"light\">", true), (Rgb{0xfa, 0xf9, 0xf6}));
  // The pairing page's stylesheet holds a rule for the dark theme; a light page is still light.
  EXPECT_EQ(window_background(pairing_html("Phone", "123456", settings::Theme::Light, false), true),
            (Rgb{0xfa, 0xf9, 0xf6}));
  EXPECT_EQ(window_background(pairing_html("Phone", "123456", settings::Theme::Dark, false), true),
            (Rgb{0x12, 0x13, 0x16}));
}

// The root element stays in place, so its language, theme and page name have to be set separately
// from the body's new children. The page name comes from the argument, here "settings", and not
// from the parsed document.
TEST_F(Pages, RenderPageSwapsTheBodyAndKeepsTheRoot) {
  testing::RecordingWebView view;
  render_page(view, HomeSnapshot{}, settings::Settings{}, "settings");
  // Everything happens in one evaluation, so the body and the root's attributes cannot end up from
  // different pages.
  ASSERT_EQ(view.scripts.size(), 1u);
  // The outer braces give the constant a block of its own; without them, evaluating a second such
  // script in the same page would fail on declaring it again.
  EXPECT_THAT(view.scripts[0],
              ::testing::StartsWith("{const page=new DOMParser().parseFromString(\"\\u003c!DOCTYPE html"));
  EXPECT_THAT(
      view.scripts[0],
      ::testing::EndsWith(
          ",'text/"
          "html');document.documentElement.lang=page.documentElement.lang;document.documentElement.dataset.theme="
          "page.documentElement.dataset.theme;document.documentElement.dataset.page=\"settings\";document.body."
          "replaceChildren(...page.body.childNodes);}"));
}

TEST_F(Pages, MacPlacesAreNamedOnlyInTheMacBuild) {
  const auto doc = home_with_settings(testing::empty_snapshot(), settings::Settings{});
  // The platform is a constant of the build, so a given build checks only one of these branches,
  // though both must compile.
  if (l10n::kPlatform == l10n::OperatingSystem::Macos) {
    EXPECT_THAT(doc, HasSubstr("Show this Halvo in Finder"));
    EXPECT_THAT(doc, HasSubstr("title=\"Use the macOS appearance preference\""));
  } else {
    EXPECT_THAT(doc, HasSubstr("Show this Halvo in the file manager"));
    EXPECT_THAT(doc, HasSubstr("title=\"Use the system appearance preference\""));
    EXPECT_THAT(doc,
                HasSubstr(
                    "Open Halvo in an X11 session or on a GNOME, KDE Plasma or sway Wayland desktop to enable phone "
                    "control"));
    EXPECT_THAT(doc, Not(HasSubstr("Finder")));
  }
}

// With a phone connected its name stands in parentheses in the sentence; with none, a different
// sentence is used rather than an empty pair of parentheses.
TEST_F(Pages, QuitTextNamesTheConnectedPhone) {
  struct Case {
    const char* language;
    std::optional<std::string> name;
    const char* text;
  } cases[] = {
      {"en", "Pixel", "Closing the desktop server will disconnect the phone (Pixel) and stop mouse control."},
      {"en", std::nullopt, "Closing the desktop server will quit Halvo and stop phone control."},
      {"tr", "Pixel",
       "Masaüstü sunucusu kapatıldığında bağlı olan telefonun (Pixel) kumanda bağlantısı kesilecek ve fare kontrolü "
       "duracaktır."},
      {"tr", std::nullopt, "Masaüstü sunucusu kapatıldığında Halvo kapanır ve telefon kumandası durur."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Set for each row, because the table changes language halfway and the fixture sets it only
    // once.
    l10n::set_language(c.language);
    EXPECT_EQ(quit_text(c.name), c.text);
  }
}

// A desktop that asks the user's consent at every start of control says so on the home page, in the
// interface's language; other desktops show no such notice.
TEST_F(Pages, HomeSaysWhenTheDesktopAsksConsentAtEveryConnection) {
  struct Case {
    const char* language;
    bool consent;
    const char* text;
  };
  const Case cases[] = {
      {"en", true,
       "This desktop asks for permission at every connection: each time a phone takes control, approve "
       "the remote control request on the computer."},
      {"tr", true,
       "Bu masaüstü her bağlantıda izin istiyor: bir telefon kontrolü her aldığında bilgisayarda açılan "
       "uzaktan denetim isteğini onaylayın."},
      {"en", false, nullptr},
  };
  for (const Case& c : cases) {
    // The trace is built from the language and the flag, since the text is null in the row that
    // expects no notice.
    SCOPED_TRACE(std::string(c.language) + (c.consent ? " consent" : " remembered"));
    l10n::set_language(c.language);
    auto snap = testing::everyday_snapshot();
    snap.consent_each_start = c.consent;
    const auto doc = home_with_settings(snap, settings::Settings{});
    if (c.consent) {
      EXPECT_THAT(doc, HasSubstr(std::string("<aside id=\"consent\" class=\"mac-permission\"><p>") + c.text + "</p>"));
    } else {
      // Without consent the notice is left out of the document altogether, not merely hidden as
      // the permission notice is.
      EXPECT_THAT(doc, ::testing::Not(HasSubstr("id=\"consent\"")));
    }
  }
}

}  // namespace
}  // namespace halvo::ui
