#pragma once
// JSON on top of nlohmann::json, with the two rules the agent's files need that the library lacks by
// default: a duplicated member anywhere in a document is refused, and 32-bit floats are written in
// their shortest round-trip form (1.0f as "1.0", 1.1f as "1.1", not 1.100000023841858).

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/error.h"

namespace halvo::core {

using Json = nlohmann::ordered_json;  // member order is kept as written

// Parses a whole document. Syntax errors and a member name repeated within one object give a Parse
// error. Member order is preserved.
Result<Json> parse_json(std::string_view text);

// Shortest text that reads back as the same float, always with a fraction or exponent ("1.0", "0.5",
// "1e+20"). NaN and infinities have no JSON form: they are written as null.
std::string float_text(float value);

// A JSON value that holds a 32-bit float and is written through float_text. It is an ordinary
// floating number whose value is exactly the float's.
Json json_float(float value);

// Serialises with `indent` spaces per level (-1 for compact) in the library's layout (`"key": value`,
// empty containers as {} and []), except for floating numbers: one whose value is exactly a 32-bit
// float (every json_float, and doubles such as 0.5) is written through float_text; any other is
// written as the library writes doubles. Strings are escaped as the library does; bytes that are not
// UTF-8 are replaced by U+FFFD instead of failing.
std::string dump_json(const Json& value, int indent = 2);

}  // namespace halvo::core
