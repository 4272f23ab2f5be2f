#include "agent/relocation/linux/signature_adapter.h"

#include "agent/install/code_signing.h"

namespace halvo::relocation {

bool bundle_signature_holds(const std::filesystem::path& bundle) {
  // Deep and strict, with no requirement: which team signed a copy is not the relocation's question.
  // Whose key made the signature is: the stand-in's signature proves only that it is intact, and
  // anyone can make an intact one, so the key must be one this build trusts, as for an update.
  const auto signing = install::system_code_signing();
  return signing->verify(bundle, std::nullopt).has_value() && signing->assess(bundle).has_value();
}

std::string agent_identifier() { return std::string(install::signing_identifier()); }

}  // namespace halvo::relocation
