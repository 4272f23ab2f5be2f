/*
 * Supplies the agent's signing identifier, the team id format check and the macOS requirement
 * text, and builds the signature-file checker with the team keys of the build configuration.
 */
#include "agent/install/code_signing.h"

#include "agent/install/signing_config.h"

namespace halvo::install {

std::string_view signing_identifier() { return build::kSigningIdentifier; }

bool is_team_id(std::string_view text) {
  if (text.size() != 10) return false;
  for (char c : text) {
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

// The leading "=" tells codesign that the requirement follows as text instead of naming a file.
// Identifier and team are each put in double quotes.
std::string requirement_text(std::string_view identifier, std::string_view team_id) {
  std::string text = "=anchor apple generic and identifier ";
  text += '"';
  text += identifier;
  text += '"';
  text += " and certificate leaf[field.1.2.840.113635.100.6.1.13] exists and certificate leaf[subject.OU] = ";
  text += '"';
  text += team_id;
  text += '"';
  return text;
}

std::unique_ptr<CodeSigning> system_code_signing() {
  static constexpr std::span<const std::string_view> keys = build::kTrustedTeamKeys;
  return signature_file_code_signing(keys);
}

}  // namespace halvo::install
