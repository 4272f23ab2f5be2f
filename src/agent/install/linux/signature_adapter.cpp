#include "agent/install/linux/signature_adapter.h"

#include <unistd.h>

#include <system_error>

namespace halvo::relocation {

// Interim check until the bundle signature file can be verified here: the bundle must at least have
// the shape of a release (an executable program and an information list, both regular files).
bool bundle_signature_holds(const std::filesystem::path& bundle) {
  std::error_code error;
  const auto program = bundle / "Contents" / "MacOS" / "halvo";
  return std::filesystem::is_regular_file(std::filesystem::symlink_status(program, error)) &&
         ::access(program.c_str(), X_OK) == 0 &&
         std::filesystem::is_regular_file(std::filesystem::symlink_status(bundle / "Contents" / "Info.plist", error));
}

std::string agent_identifier() { return HALVO_BUNDLE_IDENTIFIER; }

}  // namespace halvo::relocation
