#pragma once
// Pieces of the main document that the in-place updates repeat.

#include <string>
#include <string_view>

#include "agent/settings/settings.h"
#include "agent/ui/home.h"

namespace halvo::ui::detail {

std::string_view link_text(bool connected);
std::string_view connection_text(const HomeSnapshot& snapshot);
// The settings page's content, built from the draft.
void settings_content(std::string& out, const HomeSnapshot& snapshot, const settings::Settings& draft);

}  // namespace halvo::ui::detail
