#include "agent/install/linux/signature_adapter.h"

#include "agent/install/code_signing.h"

namespace halvo::relocation {

bool bundle_signature_holds(const std::filesystem::path& bundle) {
  // Deep and strict, with no requirement: which team signed a copy is not the relocation's question.
  return install::system_code_signing()->verify(bundle, std::nullopt).has_value();
}

std::string agent_identifier() { return std::string(install::signing_identifier()); }

}  // namespace halvo::relocation
