#pragma once
// The update-signing keys this program trusts. They are fixed when the program is linked, never read
// at run time: the build's keys, unless the executable links a definition of its own (a test build of
// the agent that trusts the key its tests sign their feed with).

#include <span>
#include <string_view>

namespace halvo::updater {

std::span<const std::string_view> trusted_keys();

}  // namespace halvo::updater
