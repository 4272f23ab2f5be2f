#pragma once
// Text rules shared by the store, the identity and the system name: white space is every Unicode
// White_Space character (a phone or a host may send a no-break or ideographic space), and host names
// from the system are only used when they are valid UTF-8.

#include <string_view>

namespace halvo::trust {

// `text` without Unicode white space at either end.
std::string_view trim_space(std::string_view text);

// Whether `text` is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool valid_utf8(std::string_view text);

}  // namespace halvo::trust
