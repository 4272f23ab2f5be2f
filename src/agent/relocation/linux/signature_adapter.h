#pragma once
// The bundle signature check the relocation relies on, and the identifier every release is signed
// with. Kept in one place so that the relocation reaches the code-signing implementation through
// these two calls only.

#include <filesystem>
#include <string>

namespace halvo::relocation {

// The bundle's signature holds (deep and strict, without any requirement on identifier or team) and
// was made with a key this build trusts.
bool bundle_signature_holds(const std::filesystem::path& bundle);

// The agent's bundle identifier.
std::string agent_identifier();

}  // namespace halvo::relocation
