#pragma once
// The texts that send the user to a place of the operating system: the Mac's settings and keychain on
// a macOS build, the Linux desktop's session and keyring on a Linux build. The platform is the one
// the build targets, the same that Capabilities names to the phone.

#include <cstdint>
#include <string_view>

namespace halvo::l10n {

enum class Platform : std::uint8_t { Macos, Linux };

#if defined(__APPLE__)
inline constexpr Platform kPlatform = Platform::Macos;
#else
inline constexpr Platform kPlatform = Platform::Linux;
#endif

// The refusal sent to a phone (code 7) while no input can be injected. In Turkish, as every text for
// the phone is written; `protocol_text` knows both platforms' forms.
std::string_view accessibility_refusal(Platform platform = kPlatform);

// The notice shown before the first use of the credential store, in the current language.
struct KeychainNoticeText {
  std::string_view title;
  std::string_view description;
};
KeychainNoticeText keychain_notice(Platform platform = kPlatform);

// The log line (Turkish, as log lines are) when the service cannot be announced on the network.
std::string_view discovery_unavailable(Platform platform = kPlatform);

}  // namespace halvo::l10n
