#pragma once
// The icon set and the logo of the windows.

#include <string>
#include <string_view>

namespace halvo::ui {

// `<svg aria-hidden="true" viewBox="0 0 24 24">` + the named icon's drawing + `</svg>`; an unknown
// name gives an empty drawing.
std::string svg(std::string_view name);
// Appends svg(name) to `out`.
void svg_into(std::string& out, std::string_view name);

// The logo as `data:image/svg+xml;base64,…` (computed once).
const std::string& logo_data_uri();

}  // namespace halvo::ui
