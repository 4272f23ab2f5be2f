#pragma once
// A private PulseAudio daemon for tests that change the output volume through the agent.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace halvo::testing {

// A PulseAudio daemon of the test's own whose only output is a null sink, started in `dir` through
// scripts/services/pulseaudio and stopped by the id in its pid file when the object goes.
class TestPulseAudio {
 public:
  explicit TestPulseAudio(std::filesystem::path dir);
  ~TestPulseAudio();
  TestPulseAudio(const TestPulseAudio&) = delete;
  TestPulseAudio& operator=(const TestPulseAudio&) = delete;

  bool started() const { return started_; }
  // HOME and XDG_RUNTIME_DIR, under which a client (the agent, pactl) reaches this daemon.
  std::map<std::string, std::optional<std::string>> client_env() const;
  // pactl's output for `args` against this daemon; nullopt when it failed.
  std::optional<std::string> pactl(const std::vector<std::string>& args) const;
  // Stops the daemon where it is (SIGSTOP), as a hung sound server, and lets it go on (SIGCONT);
  // whether the signal was sent.
  bool freeze();
  bool thaw();

 private:
  bool send(int signal_number) const;

  std::filesystem::path dir_;
  bool started_ = false;
  bool frozen_ = false;
};

}  // namespace halvo::testing
