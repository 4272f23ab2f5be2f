#pragma once
// A strict reader of a bundle's XML information property list (Contents/Info.plist). The whole
// document must be a well-formed property list whose top-level value is a dictionary; anything else
// (a missing file, a binary list, a stray element, an unknown entity, a repeated key) answers nothing,
// so a damaged bundle never passes for one with the right identifier or version.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace halvo::relocation {

// The top-level string values by key; other kinds of value are checked but not kept.
using InfoStrings = std::map<std::string, std::string, std::less<>>;

std::optional<InfoStrings> parse_info_plist(std::string_view document);

// The string value of `key` in `bundle`/Contents/Info.plist, or nothing.
std::optional<std::string> info_plist_value(const std::filesystem::path& bundle, std::string_view key);

}  // namespace halvo::relocation
