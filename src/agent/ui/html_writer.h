#pragma once
// Small helpers shared by the page builders: every page is appended into one string in one pass.

#include <string>
#include <string_view>

#include "agent/l10n/l10n.h"
#include "agent/l10n/platform_texts.h"
#include "agent/ui/encode.h"
#include "agent/ui/icons.h"

namespace halvo::ui::detail {

// Whether the texts may name macOS places (the Finder, the macOS appearance preference, the
// Accessibility permission); other builds name their own desktop's.
inline constexpr bool kMacWording = l10n::kPlatform == l10n::OperatingSystem::Macos;

// The current language's form of a text pair.
inline std::string_view tx(std::string_view tr, std::string_view en) { return l10n::text(tr, en); }

// "tr" or "en": the language the texts are being produced in.
inline std::string_view lang_code() { return tx("tr", "en"); }

// ` onclick="window.ipc.postMessage('word')"` for a fixed command word (never outside input).
inline void post(std::string& out, std::string_view word) {
  out += " onclick=\"window.ipc.postMessage('";
  out += word;
  out += "')\"";
}

// A button holding only an icon, labelled for assistive technology and tooltips.
inline void icon_button(std::string& out, std::string_view css_class, std::string_view label, std::string_view icon,
                        std::string_view word) {
  out += "<button type=\"button\" class=\"";
  out += css_class;
  out += "\" title=\"";
  escape_into(out, label);
  out += "\" aria-label=\"";
  escape_into(out, label);
  out += '"';
  post(out, word);
  out += '>';
  svg_into(out, icon);
  out += "</button>";
}

}  // namespace halvo::ui::detail
