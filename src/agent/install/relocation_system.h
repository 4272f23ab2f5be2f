#pragma once
// The relocation as this system runs it: its platform and this process's context, made once by the
// start-up and kept for the life of the process (the clean-up thread may outlive the start-up).

#include <filesystem>
#include <memory>
#include <span>
#include <string>

#include "agent/install/relocation.h"

namespace halvo::relocation {

struct SystemRelocation {
  std::unique_ptr<Platform> platform;
  Context context;
};

// `args` are the arguments after the program name; `data_dir` holds the running agent's socket.
SystemRelocation& system_relocation(const std::filesystem::path& data_dir, std::span<const std::string> args);

}  // namespace halvo::relocation
