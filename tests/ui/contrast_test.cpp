// The stylesheets' colours against WCAG 2.1 AA, computed from the shipped CSS text: every text colour
// on every background it is drawn on (4.5:1, or 3:1 for large text) and the connection switch's
// track in both states against the button around it (3:1, a control's part), in both themes.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <span>
#include <string>

#include "agent/ui/assets.h"

namespace halvo::ui {
namespace {

// Channels and alpha run from 0 to 1; a colour is opaque unless its alpha is given.
struct Rgba {
  double r = 0, g = 0, b = 0, a = 1;
};

// Takes # with 3, 4, 6 or 8 digits, the fourth or eighth-digit forms carrying alpha. Other
// notations, such as rgb() or var(), give nullopt, which the contrast test reports as a colour
// that is not defined.
std::optional<Rgba> parse_hex(std::string_view text) {
  if (text.empty() || text[0] != '#') return std::nullopt;
  std::string hex(text.substr(1));
  if (hex.size() == 3 || hex.size() == 4) {
    std::string wide;
    // The short form doubles each digit, so #f80 becomes ff8800 and one path reads both lengths.
    for (char c : hex) wide += std::string(2, c);
    hex = wide;
  }
  if (hex.size() != 6 && hex.size() != 8) return std::nullopt;
  // Two hex digits become a fraction: 80 is 128, and 128 / 255 is about 0.502.
  auto byte = [&](std::size_t at) { return std::stoi(hex.substr(at, 2), nullptr, 16) / 255.0; };
  return Rgba{byte(0), byte(2), byte(4), hex.size() == 8 ? byte(6) : 1.0};
}

// The custom properties of the first rule whose selector is exactly `selector`.
std::map<std::string, std::string> variables(std::string_view css, std::string_view selector) {
  std::map<std::string, std::string> out;
  // The brace must follow the selector directly, with no blank between them. This is also what
  // keeps :root from matching :root[data-theme="light"], where a bracket comes next.
  const auto at = css.find(std::string(selector) + "{");
  if (at == std::string_view::npos) return out;
  const auto end = css.find('}', at);
  // Cuts out what lies between the braces. For :root{--a:#fff} the selector has 5 characters and
  // the closing brace is at 14, so the body starts at 6 and is 14 - 0 - 5 - 1 = 8 characters long.
  std::string_view body = css.substr(at + selector.size() + 1, end - at - selector.size() - 1);
  while (!body.empty()) {
    const auto semicolon = body.find(';');
    const std::string_view declaration = body.substr(0, semicolon);
    const auto colon = declaration.find(':');
    // Ordinary properties are skipped. Nothing is trimmed, so a custom property is seen only when
    // its two dashes come right after the brace or semicolon, and its value keeps any blank after
    // the colon.
    if (declaration.starts_with("--") && colon != std::string_view::npos) {
      out[std::string(declaration.substr(0, colon))] = std::string(declaration.substr(colon + 1));
    }
    // The last declaration may lack a semicolon; substr has then already taken the whole rest, and
    // there is nothing left to step over.
    if (semicolon == std::string_view::npos) break;
    body.remove_prefix(semicolon + 1);
  }
  return out;
}

struct Theme {
  std::map<std::string, std::string> values;
  // A name starting with # is a literal colour and skips the lookup, which lets the pair tables
  // mix properties and literals. A property whose value refers to another property is not followed
  // and gives nullopt.
  std::optional<Rgba> colour(const std::string& name) const {
    if (name.starts_with("#")) return parse_hex(name);
    const auto found = values.find(name);
    return found == values.end() ? std::nullopt : parse_hex(found->second);
  }
};

// The base rule's values with the theme's rule laid over them.
Theme theme_of(std::string_view css, std::string_view override_selector) {
  Theme theme{variables(css, ":root")};
  if (!override_selector.empty()) {
    // Only the properties the theme's rule sets are replaced; the others keep their base value, as
    // the cascade would have it. An empty selector means the base theme alone.
    for (auto& [name, value] : variables(css, override_selector)) theme.values[name] = value;
  }
  return theme;
}

// Blends by the top colour's alpha and returns an opaque colour, so below must already be opaque.
// White at alpha 0.5 over black gives 0.5 in each channel.
Rgba over(Rgba top, Rgba below) {
  return {top.r * top.a + below.r * (1 - top.a), top.g * top.a + below.g * (1 - top.a),
          top.b * top.a + below.b * (1 - top.a), 1};
}

// WCAG's relative luminance: each channel is made linear before the weighted sum, giving 0 for
// black and 1 for white. Alpha is not looked at, so translucent colours must go through over()
// first.
double luminance(Rgba c) {
  auto channel = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
  return 0.2126 * channel(c.r) + 0.7152 * channel(c.g) + 0.0722 * channel(c.b);
}

// The lighter colour goes on top of the fraction, so the order of the arguments does not matter.
// Black and white give 1.05 / 0.05 = 21, and equal colours give 1, the smallest ratio possible.
double contrast(Rgba a, Rgba b) {
  const double la = luminance(a);
  const double lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

enum class Need { Text, LargeText, Control };
// Large text and controls share the 3:1 limit; they stay separate values so that a table row says
// which rule it falls under.
double minimum(Need need) { return need == Need::Text ? 4.5 : 3.0; }

struct Pair {
  const char* where;
  const char* foreground;  // a custom property or a literal colour
  const char* background;
  Need need = Need::Text;
};

// What each colour is drawn on in the main window (main.css).
const Pair kMainPairs[] = {
    {"body text", "--text", "--bg"},
    {"text on cards", "--text", "--card"},
    {"header and footer text", "--text", "--bar"},
    {"buttons, the connection switch off", "--text", "--surface"},
    {"hovered controls", "--text", "--hover"},
    {"eyebrows, the first-run hint", "--muted", "--bg"},
    {"header icons, the help link", "--muted", "--bar"},
    {"notes, sheet texts", "--muted", "--card"},
    {"header chip not connected, counts", "--muted", "--surface"},
    {"chosen settings button, unsaved notice", "--accent-soft", "--surface"},
    {"card titles", "--accent-soft", "--card"},
    {"header chip connected, switch on, saved notice", "--green", "--green-bg"},
    {"primary buttons, close on hover", "#fff", "--accent"},
    {"connection switch off: track on the button", "--switch-off", "--surface", Need::Control},
    {"connection switch on: track on the button", "--green", "--green-bg", Need::Control},
    {"settings switch off", "--switch-off", "--card", Need::Control},
    {"settings switch on", "--accent", "--card", Need::Control},
};

// The pairing window (pairing.css).
const Pair kPairingPairs[] = {
    {"title, countdown", "--text", "--bg"},  {"title bar", "--text", "--surface"},
    {"code digits", "--text", "--digit"},    {"code panel", "--text", "--panel"},
    {"Cancel", "--text", "--secondary"},     {"eyebrow, countdown label", "--muted", "--bg"},
    {"security note", "--muted", "--panel"}, {"title bar icons", "--muted", "--surface"},
    {"Approve", "#fff", "--approve"},
};

struct Sheet {
  const char* name;
  std::string_view css;
  const char* other_theme;  // the rule of the theme that is not the base one
  // Views one of the tables above without copying it, which works because those have static
  // storage.
  std::span<const Pair> pairs;
};

TEST(StylesheetContrast, EveryPairMeetsAaInBothThemes) {
  const Sheet sheets[] = {
      {"main.css", assets::main_css, ":root[data-theme=\"light\"]", kMainPairs},
      {"pairing.css", assets::pairing_css, ":root[data-theme=\"dark\"]", kPairingPairs},
  };
  for (const Sheet& sheet : sheets) {
    // The empty selector gives the base theme, so each sheet is measured once as it stands and
    // once with its other theme laid over.
    for (const char* override_selector : {"", sheet.other_theme}) {
      const Theme theme = theme_of(sheet.css, override_selector);
      // Translucent backgrounds are laid over this colour, so --bg has to be a hex colour in both
      // themes of each sheet.
      const Rgba page = *theme.colour("--bg");
      for (const Pair& pair : sheet.pairs) {
        SCOPED_TRACE(std::string(sheet.name) + " " + (*override_selector ? override_selector : ":root") + ": " +
                     pair.where + " (" + pair.foreground + " on " + pair.background + ")");
        const auto foreground = theme.colour(pair.foreground);
        const auto background = theme.colour(pair.background);
        ASSERT_TRUE(foreground && background) << "a colour is not defined";
        // Colours are flattened from the bottom up, background on page and then foreground on the
        // result, so the ratio is that of the colours as they are seen rather than as they are
        // written.
        const Rgba under = over(*background, page);
        EXPECT_GE(contrast(over(*foreground, under), under), minimum(pair.need));
      }
    }
  }
}

// The measure itself, on the pairs the accessibility review reported failing.
TEST(StylesheetContrast, TheMeasureMatchesKnownRatios) {
  struct Case {
    const char* a;
    const char* b;
    double ratio;
  };
  const Case cases[] = {{"#fff", "#ff5416", 3.22},
                        {"#12824a", "#e4f4e9", 4.27},
                        {"#000", "#fff", 21.0},
                        {"#777", "#777", 1.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " on " + c.b);
    // The expected ratios are rounded to two decimals, hence the tolerance.
    EXPECT_NEAR(contrast(*parse_hex(c.a), *parse_hex(c.b)), c.ratio, 0.01);
  }
}

}  // namespace
}  // namespace halvo::ui
