#pragma once
// The pairing approval window's page and its countdown.

#include <string>
#include <string_view>

#include "agent/settings/settings.h"

namespace halvo::ui {

// The page asking the user to approve `name` (the phone's name, already "Bir telefon"/"A phone" when
// blank) showing `code`; the theme is resolved against the system here.
std::string pairing_html(std::string_view name, std::string_view code, settings::Theme theme);
// The same with the System theme already decided.
std::string pairing_html(std::string_view name, std::string_view code, settings::Theme theme, bool system_dark);

// The script that puts a countdown text (mm:ss) into the page.
std::string countdown_script(std::string_view text);

}  // namespace halvo::ui
