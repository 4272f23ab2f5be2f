#pragma once
// The relocation as this system runs it: its platform and this process's context, made once by the
// composition root and kept while the agent runs (a clean-up job the platform runs detached holds the
// platform itself, so it may outlive both).

#include <filesystem>
#include <memory>
#include <span>
#include <string>

#include "agent/relocation/relocation.h"
#include "agent/system/dialogs.h"

namespace halvo::relocation {

struct SystemRelocation {
  std::shared_ptr<SystemServices> platform;
  Context context;
};

// `args` are the arguments after the program name; `data_dir` holds the running agent's socket;
// `dialogs` ask the user (the interface's, handed down by the start-up).
SystemRelocation system_relocation(const std::filesystem::path& data_dir, std::span<const std::string> args,
                                   std::unique_ptr<dialogs::Dialogs> dialogs);

}  // namespace halvo::relocation
