/*
 * Four of the five steps go through answer(), which notes the step's name and turns an optional
 * Failure into the outcome: empty means success, and a filled one fails every call until the test
 * resets it. app_path does the same by hand because it returns a path, and cleanup has no failure
 * to script. The arguments of stage and cleanup go into lists of their own, so `calls` holds names
 * only and shows the order across the steps.
 */
#pragma once
// The installation steps as a recording double: every call is noted in order, and each step answers
// what the test scripted (success by default).

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "agent/updater/platform.h"
#include "agent/updater/saved.h"

namespace halvo::fakes {

class RecordingInstallSteps : public updater::InstallSteps {
 public:
  updater::Outcome<void> preflight() override { return answer("preflight", preflight_result); }
  updater::Outcome<void> stage(const std::filesystem::path&, const std::filesystem::path& archive,
                               const std::string& version) override {
    // Stored before the outcome is chosen, so a stage scripted to fail still leaves its archive
    // and version here; the first path is not kept.
    staged.push_back({archive, version});
    return answer("stage", stage_result);
  }
  updater::Outcome<std::filesystem::path> app_path() override {
    calls.push_back("app_path");
    if (app_path_result) return updater::failed(*app_path_result);
    return std::filesystem::path("/opt/Halvo.app");
  }
  updater::Outcome<void> spawn_helper(const std::filesystem::path&) override {
    return answer("spawn_helper", spawn_result);
  }
  updater::Outcome<void> cleanup(const std::filesystem::path&, const updater::Pending& pending) override {
    cleaned.push_back(pending);
    return answer("cleanup", std::nullopt);
  }

  int count(const std::string& call) const {
    int n = 0;
    for (const auto& c : calls) n += c == call ? 1 : 0;
    return n;
  }

  struct Staged {
    std::filesystem::path archive;
    std::string version;
  };

  std::optional<updater::Failure> preflight_result;
  std::optional<updater::Failure> stage_result;
  std::optional<updater::Failure> app_path_result;
  std::optional<updater::Failure> spawn_result;

  std::vector<std::string> calls;
  std::vector<Staged> staged;
  std::vector<updater::Pending> cleaned;

 private:
  updater::Outcome<void> answer(const char* call, const std::optional<updater::Failure>& result) {
    calls.push_back(call);
    if (result) return updater::failed(*result);
    return {};
  }
};

}  // namespace halvo::fakes
