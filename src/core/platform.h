#pragma once
// The operating system the build targets. Texts that name a place or a service of the system (its
// settings, its keychain, its discovery service) have a wording per platform, chosen by this constant,
// the same platform that Capabilities names to the phone.

#include <cstdint>

namespace halvo::core {

enum class OperatingSystem : std::uint8_t { Macos, Linux };

#if defined(__APPLE__)
inline constexpr OperatingSystem kPlatform = OperatingSystem::Macos;
#else
inline constexpr OperatingSystem kPlatform = OperatingSystem::Linux;
#endif

}  // namespace halvo::core
