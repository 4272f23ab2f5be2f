#pragma once
// The texts that send the user to a place of the operating system: the Mac's settings and keychain on
// a macOS build, the Linux desktop's session and keyring on a Linux build. The platform is the one
// the build targets, the same that Capabilities names to the phone.

#include <string_view>

#include "core/platform.h"

namespace halvo::l10n {

using OperatingSystem = core::OperatingSystem;
inline constexpr OperatingSystem kPlatform = core::kPlatform;

// The refusal sent to a phone (code 7) while no input can be injected. In Turkish, as every text for
// the phone is written; `protocol_text` knows both platforms' forms.
std::string_view accessibility_refusal(OperatingSystem platform = kPlatform);

// The notice shown before the first use of the credential store, in the current language.
struct KeychainNoticeText {
  std::string_view title;
  std::string_view description;
};
KeychainNoticeText keychain_notice(OperatingSystem platform = kPlatform);

// The log line (Turkish, as log lines are) when the service cannot be announced on the network.
std::string_view discovery_unavailable(OperatingSystem platform = kPlatform);
// The log line once the service is announced.
std::string_view discovery_ready(OperatingSystem platform = kPlatform);
// The announcement's log target.
std::string_view discovery_log_target(OperatingSystem platform = kPlatform);
// What the announcement's error texts call the discovery client: "Bonjour" is Apple's.
std::string_view discovery_client(OperatingSystem platform = kPlatform);

// The start-up sentences (in the current language) for an identity key that cannot be read and for a
// credential store that cannot be reached; they name where the user looks.
std::string_view identity_key_unavailable(OperatingSystem platform = kPlatform);
std::string_view secure_storage_unavailable(OperatingSystem platform = kPlatform);

}  // namespace halvo::l10n
