#pragma once
// The shipped `halvo` program as a user runs it, on an Xvfb of its own with the X11 input sink, with
// one phone already paired (the way the end-to-end tests pair): a data directory of its own holds
// the settings with a free port and the paired phone's token hash. Must run inside a D-Bus session
// with an unlocked keyring (scripts/services/keyring), which the agent's identity needs.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "loopback/child_process.h"
#include "loopback/server_process.h"

namespace halvo::bench {

// How the program is started: without any interface (as on a display nobody sees), at login with
// only its tray icon (the window hidden), or as a user opens it (the window shown).
enum class Interface { Headless, Background, Window };

class AgentProcess {
 public:
  // Starts Xvfb (one 1920x1080 screen) and `program`; throws when either does not come up.
  AgentProcess(const std::filesystem::path& program, const std::string& client_id, const std::string& token,
               Interface interface = Interface::Headless);
  ~AgentProcess();
  AgentProcess(const AgentProcess&) = delete;
  AgentProcess& operator=(const AgentProcess&) = delete;

  std::uint16_t port() const { return port_; }
  pid_t pid() const { return agent_; }
  // The agent's data directory (settings, log).
  std::filesystem::path data_dir() const { return root_ / "xdg" / "com.Halvo.Halvo"; }
  Memory memory() const;
  double cpu_seconds() const;
  // The X pointer's position; nothing when it cannot be read.
  std::optional<std::pair<int, int>> pointer() const;

 private:
  std::filesystem::path root_;
  std::unique_ptr<XvfbProcess> xvfb_;
  pid_t agent_ = -1;
  std::string display_;
  std::uint16_t port_ = 0;
};

}  // namespace halvo::bench
