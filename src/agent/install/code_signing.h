#pragma once
// The code signature of an application bundle, behind one small seam. The installer checks a
// candidate bundle with it before it is swapped into place, and the relocation checks a copy before
// it moves it. On Linux the bundle carries a signature file (Contents/_CodeSignature/signature) that
// lists every other file and link with its digest, signed with Ed25519 by a team key.

#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/error.h"

namespace halvo::install {

// What a bundle must be signed as: the agent's signing identifier and a team.
struct Requirement {
  std::string identifier;
  std::string team_id;
};

class CodeSigning {
 public:
  virtual ~CodeSigning() = default;

  // The team of a bundle whose signature is intact and whose team id is well formed; nothing for
  // an unsigned bundle or a broken signature.
  virtual std::optional<std::string> team_id(const std::filesystem::path& bundle) = 0;

  // Deep, strict verification: every listed file present and unchanged, nothing the signature does
  // not list, no link pointing outside the bundle; with a requirement, the identifier and the team
  // must equal it. The error says what was wrong.
  virtual core::Result<void> verify(const std::filesystem::path& bundle,
                                    const std::optional<Requirement>& requirement) = 0;

  // Whether the system would let the bundle run: it was signed by a key this build trusts.
  virtual core::Result<void> assess(const std::filesystem::path& bundle) = 0;
};

// The signing identifier every release of the agent is signed with (a reverse-DNS build constant).
std::string_view signing_identifier();

// Ten characters, each A-Z or 0-9.
bool is_team_id(std::string_view text);

// The macOS code-requirement text for a candidate bundle of `team_id`, as passed to the signing
// tool's requirement test.
std::string requirement_text(std::string_view identifier, std::string_view team_id);

// This system's implementation, trusting the team keys the build was configured with.
std::unique_ptr<CodeSigning> system_code_signing();
// The same implementation with other trusted team keys (standard Base64 of raw Ed25519 keys).
std::unique_ptr<CodeSigning> signature_file_code_signing(std::span<const std::string_view> trusted_team_keys);

}  // namespace halvo::install
