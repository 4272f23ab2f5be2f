#pragma once
// A headless GNOME compositor of the test's own: a session bus, PipeWire and WirePlumber (for the
// screen-cast streams that place the pointer) and mutter with virtual monitors, all in a fresh
// runtime directory. The test process's own environment is pointed at it, so that code under test
// finds this bus and display as it would find a user's.

#include <filesystem>
#include <map>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include "app/child_process.h"
#include "support/temp_dir.h"

namespace halvo::testing {

class MutterWorld {
 public:
  // `monitors` as mutter's --virtual-monitor takes them ("1920x1080"); `pipewire` false leaves
  // PipeWire out; `own_bus` false puts everything on the session bus the test runs in (the test
  // keyring's, which the agent needs too). started() tells whether everything came up.
  MutterWorld(const std::vector<std::string>& monitors, bool pipewire, bool own_bus = true);
  ~MutterWorld();

  bool started() const { return started_; }
  std::string why() const { return why_; }
  // The environment a client of this desktop runs with.
  std::map<std::string, std::string> client_env() const;
  const std::filesystem::path& dir() const { return dir_.path(); }
  std::string wayland_display() const;

 private:
  bool start(const std::vector<std::string>& monitors, bool pipewire, bool own_bus);

  TempDir dir_;
  std::filesystem::path runtime_;
  std::string bus_address_;
  std::vector<std::unique_ptr<Child>> children_;  // in start order; stopped in reverse
  bool started_ = false;
  std::string why_;
  std::map<std::string, std::optional<std::string>> saved_env_;
};

}  // namespace halvo::testing
