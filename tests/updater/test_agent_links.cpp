// What the agent built for the update tests links in place of the system's installation steps: steps
// that leave marks in the update directory instead of replacing anything.

#include <memory>
#include <string>

#include "agent/app/update_start.h"
#include "agent/updater/saved.h"
#include "agent/updater/updater.h"
#include "core/files.h"

namespace halvo::app {
namespace {

// A mark appears whole: the tests read it as soon as they see it.
void mark(const std::filesystem::path& dir, const char* name, const std::string& text) {
  static_cast<void>(core::write_atomic(dir / name, text));
}

class MarkingPlatform : public updater::InstallSteps {
 public:
  explicit MarkingPlatform(const updater::Updater& updater) : updater_(updater) {}
  updater::Outcome<void> preflight() override { return {}; }
  // Notes the version and the progress the updater shows once the download is complete.
  updater::Outcome<void> stage(const std::filesystem::path& dir, const std::filesystem::path& archive,
                               const std::string& version) override {
    auto view = updater_.view();
    mark(dir, "staged", version + " " + archive.filename().string() + " " + std::to_string(view ? view->progress : 0));
    return {};
  }
  updater::Outcome<std::filesystem::path> app_path() override { return std::filesystem::path("/opt/Halvo.app"); }
  updater::Outcome<void> spawn_helper(const std::filesystem::path& dir) override {
    mark(dir, "helper-started", "");
    return {};
  }
  updater::Outcome<void> cleanup(const std::filesystem::path& dir, const updater::Pending& pending) override {
    mark(dir, "cleaned", pending.version);
    return {};
  }

 private:
  const updater::Updater& updater_;
};

}  // namespace

std::unique_ptr<updater::InstallSteps> update_platform(const updater::Updater& updater) {
  return std::make_unique<MarkingPlatform>(updater);
}

}  // namespace halvo::app
