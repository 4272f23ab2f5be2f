#pragma once
// Plain pages for the main and pairing windows, used until the designed pages are connected: enough
// for a user to see the state, approve a phone and quit, with the element ids and command words the
// loop relies on.

#include "agent/desktop/hooks.h"

namespace halvo::desktop {

Pages interim_pages();

// A JavaScript string literal for `text` that is also safe inside an HTML script or attribute.
std::string script_literal(std::string_view text);
// `text` as HTML text or attribute value.
std::string html_escape(std::string_view text);

}  // namespace halvo::desktop
