#pragma once
// Starting the updater at the end of the start-up, with the installation steps of this platform.

#include <filesystem>
#include <memory>

#include "agent/app/startup.h"
#include "agent/server/runtime.h"
#include "agent/state/interface_flags.h"
#include "agent/updater/platform.h"
#include "agent/updater/updater.h"

namespace halvo::app {

// The installation steps this program uses for `updater`: the system's. Chosen when the program is
// linked, so that the agent built for the update tests can link steps that only leave marks (and
// note what the updater shows).
std::unique_ptr<updater::InstallSteps> update_platform(const updater::Updater& updater);

// `updater` started on the runtime, working in "updates" inside the data directory.
void start_updater(updater::Updater& updater, server::Runtime& runtime, const Shared& shared,
                   const std::filesystem::path& data_dir, bool after_update, state::InterfaceFlags& flags);

}  // namespace halvo::app
