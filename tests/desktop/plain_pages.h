#pragma once
// Plain pages for the main and pairing windows in the loop's tests: the element ids and command words
// the loop relies on, without the designed pages' weight.

#include "agent/desktop/hooks.h"

namespace halvo::desktop {

Pages plain_pages();

// A JavaScript string literal for `text` that is also safe inside an HTML script or attribute.
std::string script_literal(std::string_view text);
// `text` as HTML text or attribute value.
std::string html_escape(std::string_view text);

}  // namespace halvo::desktop
