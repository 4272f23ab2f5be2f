#pragma once
// The two encoders of generated pages. Every name and id that comes from a phone or from the system
// passes through one of them before it is placed in a page or in a script evaluated in one.

#include <string>
#include <string_view>

namespace halvo::ui {

// HTML text and attribute values: & < > " ' become entities.
std::string escape(std::string_view text);
// Appends escape(text) to `out`, for pages built in one pass.
void escape_into(std::string& out, std::string_view text);

// A JavaScript string literal (with its double quotes) that is also safe inside an HTML script element
// and, once passed through `escape`, inside an attribute: its JSON encoding with < > & and the line
// and paragraph separators written as \u escapes. Bytes that are not UTF-8 become U+FFFD.
std::string script(std::string_view text);
// Appends script(text) to `out`.
void script_into(std::string& out, std::string_view text);

}  // namespace halvo::ui
