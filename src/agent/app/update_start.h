#pragma once
// Starting the updater at the end of the start-up, with the installation steps of this platform.

#include <filesystem>
#include <memory>

#include "agent/app/runtime.h"
#include "agent/app/startup.h"
#include "agent/updater/platform.h"

namespace halvo::app {

// The installation steps this program uses. Chosen when the program is linked (a test build of the
// agent links its own); this build's answer is that the copy cannot replace itself.
std::unique_ptr<updater::Platform> update_platform();

// The updater on the runtime, working in "updates" inside the data directory.
void start_updater(Runtime& runtime, const Shared& shared, const std::filesystem::path& data_dir, bool after_update);

}  // namespace halvo::app
