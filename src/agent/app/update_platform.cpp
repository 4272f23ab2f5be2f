// This build's installation steps. Alone in its file and weak, so that an executable linking a
// definition of its own (the agent built for the update tests) replaces it.

#include "agent/app/update_start.h"
#include "agent/updater/saved.h"

namespace halvo::app {
namespace {

// Installation is not part of this build: every attempt ends as a copy that cannot update itself,
// which the user is told, instead of downloading something that could never be installed.
class NoInstallation : public updater::Platform {
 public:
  updater::Outcome<void> preflight() override { return updater::failed(updater::Failure::DevelopmentBuild); }
  updater::Outcome<void> stage(const std::filesystem::path&, const std::filesystem::path&,
                               const std::string&) override {
    return updater::failed(updater::Failure::DevelopmentBuild);
  }
  updater::Outcome<std::filesystem::path> app_path() override {
    return updater::failed(updater::Failure::DevelopmentBuild);
  }
  updater::Outcome<void> spawn_helper(const std::filesystem::path&) override {
    return updater::failed(updater::Failure::DevelopmentBuild);
  }
  updater::Outcome<void> cleanup(const std::filesystem::path&, const updater::Pending&) override { return {}; }
};

}  // namespace

__attribute__((weak)) std::unique_ptr<updater::Platform> update_platform() {
  return std::make_unique<NoInstallation>();
}

}  // namespace halvo::app
