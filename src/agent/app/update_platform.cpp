// This build's installation steps. Alone in its file and weak, so that an executable linking a
// definition of its own (the agent built for the update tests) replaces it.

#include "agent/app/update_start.h"
#include "agent/updater/install/platform.h"

namespace halvo::app {

__attribute__((weak)) std::unique_ptr<updater::InstallSteps> update_platform(const updater::Updater& /*updater*/) {
  return updater::platform::system_platform();
}

}  // namespace halvo::app
