#pragma once
// What the announcement publishes: the service's instance name and the properties of its TXT record,
// with the record's wire encoding. Pure functions of their inputs.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "core/encoding.h"
#include "core/error.h"
#include "core/platform.h"

namespace halvo::state {
class AppState;
}

namespace halvo::announce {

inline constexpr std::string_view kServiceType = "_halvo._tcp";
inline constexpr std::string_view kServiceDomain = "local.";
inline constexpr std::size_t kMaxInstanceName = 50;

// Text key → text value; std::map keeps the keys in ascending byte order, the record's order.
using Properties = std::map<std::string, std::string>;

// Whether the operating system lets the agent inject input right now.
using Accessibility = std::function<bool()>;

// The TXT properties for the state as it is now: id, fp, ver, name, accepting (phones admitted and
// input permitted), locks and one "lock-…" entry per locked-out phone.
Properties properties(const state::AppState& state, bool accessibility_granted);

// Length-prefixed "key=value" entries in key order; a lone zero byte when there are none.
core::Result<core::Bytes> encode_txt(const Properties& properties);

// ASCII letters and digits kept, every other character (a whole UTF-8 sequence counts as one) one
// "-", hyphens trimmed from both ends, "Halvo" when nothing is left, at most 50 characters.
std::string sanitize(std::string_view text);

// The instance name for a device name: "Halvo-" and the name, sanitized.
std::string instance_name(std::string_view device_name);

// A DNS-SD result code as the log shows it, in the platform's words.
std::string result_text(std::int32_t code, core::OperatingSystem platform = core::kPlatform);

}  // namespace halvo::announce
