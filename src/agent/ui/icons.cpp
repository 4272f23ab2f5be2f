#include "agent/ui/icons.h"

#include <array>
#include <utility>

#include "agent/ui/assets.h"
#include "core/encoding.h"

namespace halvo::ui {
namespace {

// Line drawings on a 24×24 grid, stroked in the current colour by the stylesheets.
constexpr std::array<std::pair<std::string_view, std::string_view>, 26> kIcons{{
    {"settings",
     R"(<path d="M4 6h16M4 12h16M4 18h16"/><circle cx="9" cy="6" r="2" fill="currentColor" stroke="none"/><circle cx="15" cy="12" r="2" fill="currentColor" stroke="none"/><circle cx="9" cy="18" r="2" fill="currentColor" stroke="none"/>)"},
    {"minus", R"(<path d="M6 12h12"/>)"},
    {"maximize", R"(<rect x="5" y="5" width="14" height="14" rx="1"/>)"},
    {"restore", R"(<path d="M9 8V4h11v11h-4"/><rect x="4" y="9" width="11" height="11" rx="1"/>)"},
    {"close", R"(<path d="m6 6 12 12M6 18 18 6"/>)"},
    {"monitor", R"(<rect x="3" y="4" width="18" height="13" rx="2"/><path d="M8 21h8m-4-4v4"/>)"},
    {"phone", R"(<rect x="6" y="2" width="12" height="20" rx="2"/><path d="M10 5h4m-2 14h.01"/>)"},
    {"trash", R"(<path d="M4 6h16M9 6V3h6v3M6 6l1 15h10l1-15M10 10v7m4-7v7"/>)"},
    {"unlink", R"(<path d="m3 3 18 18M9 9l6 6m-7 1-1 1a4 4 0 0 1-6-6l3-3m12 0 1-1a4 4 0 0 0-6-6L8 4"/>)"},
    {"lock", R"(<rect x="5" y="11" width="14" height="10" rx="2"/><path d="M8 11V7a4 4 0 0 1 8 0v4"/>)"},
    {"chevron", R"(<path d="m9 5 7 7-7 7"/>)"},
    {"back", R"(<path d="m12 5-7 7 7 7M5 12h15"/>)"},
    {"language", R"(<path d="M3 5h12M9 2v3m4 0c-1 6-5 10-10 12m1-9c2 4 5 7 9 9m1 4 4-10 4 10m-7-3h6"/>)"},
    {"theme", R"(<circle cx="12" cy="12" r="9"/><path d="M12 3a9 9 0 0 1 0 18z"/>)"},
    {"sun",
     R"(<circle cx="12" cy="12" r="4"/><path d="M12 2v2m0 16v2M2 12h2m16 0h2M5 5l1 1m12 12 1 1M5 19l1-1M18 6l1-1"/>)"},
    {"moon", R"(<path d="M21 13a9 9 0 0 1-10-10 9 9 0 1 0 10 10Z"/>)"},
    {"exit", R"(<path d="M9 4H4v16h5m5-12 4 4-4 4M8 12h13"/>)"},
    {"external", R"(<path d="M7 17 17 7M7 7h10v10"/>)"},
    {"shield", R"(<path d="m12 3 8 3v6c0 5-8 9-8 9s-8-4-8-9V6z"/>)"},
    {"timer", R"(<circle cx="12" cy="14" r="8"/><path d="M9 2h6m-3 4V2m0 8v5l3 2m4-12 2 2"/>)"},
    {"approve", R"(<path d="m5 12 4 4L19 6"/>)"},
    {"check", R"(<path d="m4 12 5 5L20 6m-7 11 7-7"/>)"},
    {"reset", R"(<path d="M3 11a9 9 0 1 1 3 8M3 4v7h7"/>)"},
    {"update", R"(<path d="M21 12a9 9 0 1 1-2.6-6.4L21 8M21 3v5h-5"/>)"},
    {"download", R"(<path d="M12 3v12m-5-5 5 5 5-5M5 21h14"/>)"},
    {"tune", R"(<path d="M3 6h6m4 0h8M3 12h12m4 0h2M3 18h2m4 0h12M9 3v6m6 0v6M5 15v6"/>)"},
}};

}  // namespace

void svg_into(std::string& out, std::string_view name) {
  out += R"(<svg aria-hidden="true" viewBox="0 0 24 24">)";
  for (const auto& [icon, drawing] : kIcons) {
    if (icon == name) {
      out += drawing;
      break;
    }
  }
  out += "</svg>";
}

std::string svg(std::string_view name) {
  std::string out;
  svg_into(out, name);
  return out;
}

const std::string& logo_data_uri() {
  static const std::string uri = "data:image/svg+xml;base64," + core::base64_encode(core::as_bytes(assets::logo_svg));
  return uri;
}

}  // namespace halvo::ui
