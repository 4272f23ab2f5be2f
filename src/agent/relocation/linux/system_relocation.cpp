#include <cstdlib>

#include "agent/install/bundle_place.h"
#include "agent/relocation/linux/linux_platform.h"
#include "agent/relocation/linux/signature_adapter.h"
#include "agent/relocation/relocation_system.h"
#include "core/version.h"

namespace halvo::relocation {
namespace {

// The value is handed on unchecked; trash_dir decides whether it is usable.
std::optional<std::string> xdg_data_home() {
  const char* value = std::getenv("XDG_DATA_HOME");
  return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

}  // namespace

// Builds the platform and the context for a real start. The setup is filled by position, so its
// values must follow the field order of LinuxSetup. The arguments are copied, which lets the
// context outlive the caller's array.
SystemRelocation system_relocation(const std::filesystem::path& data_dir, std::span<const std::string> args,
                                   std::unique_ptr<dialogs::Dialogs> dialogs) {
  LinuxSetup setup{data_dir, xdg_data_home(), install::effective_user_name(), bundle_signature_holds,
                   std::move(dialogs)};
  return {linux_platform(std::move(setup)),
          process_context("/Applications", std::vector<std::string>(args.begin(), args.end()), std::string(kVersion),
                          agent_identifier())};
}

}  // namespace halvo::relocation
