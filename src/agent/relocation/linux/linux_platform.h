#pragma once
// The relocation's platform on Linux: the bundle's Info.plist read in process, the bundle signature
// check, a plain recursive copy, renameat2's exchange, the freedesktop Trash, removable media under
// /media and /run/media, a copy started directly in a new process group, the running agent reached
// through its reopen socket, and the folder shown with xdg-open. Linux has no quarantine: a copy is
// never quarantined.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "agent/relocation/relocation.h"
#include "agent/system/dialogs.h"

namespace halvo::relocation {

struct LinuxSetup {
  std::filesystem::path data_dir;            // where the running agent's reopen socket lies
  std::optional<std::string> xdg_data_home;  // for the Trash
  std::string user;                          // for the removable-media folders
  // The bundle's signature check without a requirement, by a trusted key.
  std::function<bool(const std::filesystem::path&)> signature_holds;
  std::unique_ptr<dialogs::Dialogs> dialogs;
};

// Shared, because a job it runs detached keeps it alive for as long as the job runs.
std::shared_ptr<SystemServices> linux_platform(LinuxSetup setup);

// This process's context: the bundle it runs from (/proc/self/exe), the home folder, the arguments.
Context process_context(std::filesystem::path system_applications, std::vector<std::string> args,
                        std::string running_version, std::string identifier);

// Exchanges two existing paths in one step (renameat2 with RENAME_EXCHANGE).
bool exchange_paths(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace halvo::relocation
