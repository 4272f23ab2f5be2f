#pragma once
// A headless GNOME compositor of the test's own: a session bus, PipeWire and WirePlumber (for the
// screen-cast streams that place the pointer) and mutter with virtual monitors, all in a fresh
// runtime directory. The test process's own environment is pointed at it, so that code under test
// finds this bus and display as it would find a user's.

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/child_process.h"
#include "support/temp_dir.h"

namespace halvo::testing {

class MutterWorld {
 public:
  // `monitors` as mutter's --virtual-monitor takes them ("1920x1080"); `pipewire` false leaves
  // PipeWire out; `own_bus` false puts everything on the session bus the test runs in (the test
  // keyring's, which the agent needs too). `workspaces` above 0 gives that many fixed workspaces and
  // starts Xwayland, whose root window tells which one is active (see current_workspace). started()
  // tells whether everything came up.
  MutterWorld(const std::vector<std::string>& monitors, bool pipewire, bool own_bus = true, int workspaces = 0);
  ~MutterWorld();

  bool started() const { return started_; }
  std::string why() const { return why_; }
  // The environment a client of this desktop runs with.
  std::map<std::string, std::string> client_env() const;
  const std::filesystem::path& dir() const { return dir_.path(); }
  std::string wayland_display() const;
  // The active workspace as mutter tells X11 clients (_NET_CURRENT_DESKTOP); nullopt before mutter
  // has set it (it does so at the first switch) or without workspaces.
  std::optional<long> current_workspace() const;
  // Ends mutter with `signal_number` (SIGKILL: as a crash would) and reaps it; the bus and PipeWire
  // stay.
  void end_mutter(int signal_number);

 private:
  bool start(const std::vector<std::string>& monitors, bool pipewire, bool own_bus, int workspaces);
  std::optional<std::string> xwayland_display() const;

  TempDir dir_;
  std::filesystem::path runtime_;
  std::string bus_address_;
  std::vector<std::unique_ptr<Child>> children_;  // in start order; stopped in reverse
  pid_t mutter_pid_ = -1;
  bool started_ = false;
  std::string why_;
  std::map<std::string, std::optional<std::string>> saved_env_;
};

}  // namespace halvo::testing
