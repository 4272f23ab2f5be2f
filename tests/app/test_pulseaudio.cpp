#include "app/test_pulseaudio.h"

#include <signal.h>

#include <fstream>
#include <string>
#include <utility>

#include "app/agent_harness.h"
#include "core/process.h"

namespace halvo::testing {

TestPulseAudio::TestPulseAudio(std::filesystem::path dir) : dir_(std::move(dir)) {
  std::filesystem::create_directories(dir_);
  started_ = core::run_program({HALVO_PULSEAUDIO_SCRIPT, "start", dir_.string()},
                               core::RunOptions{.capture = core::Capture::None, .limit = kStartLimit})
                 .succeeded();
}

TestPulseAudio::~TestPulseAudio() {
  if (frozen_) thaw();  // a stopped daemon would not take the stop below
  (void)core::run_program({HALVO_PULSEAUDIO_SCRIPT, "stop", dir_.string()},
                          core::RunOptions{.capture = core::Capture::None, .limit = kExitLimit});
}

std::map<std::string, std::optional<std::string>> TestPulseAudio::client_env() const {
  return {{"HOME", dir_.string()}, {"XDG_RUNTIME_DIR", (dir_ / "run").string()}, {"PULSE_SERVER", std::nullopt}};
}

std::optional<std::string> TestPulseAudio::pactl(const std::vector<std::string>& args) const {
  // env(1) sets the daemon's variables for pactl alone; no shell sees the arguments.
  std::vector<std::string> argv = {
      "env", "-u", "PULSE_SERVER", "HOME=" + dir_.string(), "XDG_RUNTIME_DIR=" + (dir_ / "run").string(), "pactl"};
  argv.insert(argv.end(), args.begin(), args.end());
  core::RunResult result = core::run_program(argv, core::RunOptions{.limit = kStartLimit});
  if (!result.succeeded()) return std::nullopt;
  return std::move(result.output);
}

bool TestPulseAudio::freeze() {
  frozen_ = send(SIGSTOP);
  return frozen_;
}

bool TestPulseAudio::thaw() {
  if (!send(SIGCONT)) return false;
  frozen_ = false;
  return true;
}

// By the id in the daemon's pid file (a line of digits), as the service script stops it.
bool TestPulseAudio::send(int signal_number) const {
  std::ifstream file(dir_ / "run" / "pulse" / "pid");
  std::string line;
  if (!file || !std::getline(file, line) || line.empty() || line.size() > 10 ||
      line.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  return ::kill(static_cast<pid_t>(std::stol(line)), signal_number) == 0;
}

}  // namespace halvo::testing
