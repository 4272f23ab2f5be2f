#pragma once
// A headless sway of the test's own, run as the ordinary user `nobody` (sway refuses root) with a
// private XDG_RUNTIME_DIR and HOME: two outputs, HEADLESS-1 (1280x720 at 0,0) and HEADLESS-2
// (1024x768 at 1280,0), and no Xwayland. The observing client runs as the same user.

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/child_process.h"
#include "support/temp_dir.h"
#include "wayland/observer.h"

namespace halvo::testing {

class SwaySession {
 public:
  SwaySession();
  ~SwaySession();

  // Both outputs are there and the IPC socket answers.
  bool ready() const { return ready_; }
  // The display's socket and sway's IPC socket, as absolute paths (root reaches them too).
  std::string wayland_socket() const { return (runtime_ / display_).string(); }
  const std::string& sway_socket() const { return ipc_; }
  // sway's log so far, for a failure message.
  std::string log() const;

  // The observer, fullscreen on output `monitor` (0 or 1).
  std::unique_ptr<Observer> observe(int monitor) const;
  // A program of the session's user on the display, its output read as the observer's.
  std::unique_ptr<Observer> run(const std::vector<std::string>& argv) const;
  // Ends sway with `signal_number` (SIGKILL: as a crash would) and reaps it.
  void end(int signal_number);
  // Runs `swaymsg` with `args` as the session's user; its output.
  std::string swaymsg(const std::vector<std::string>& args) const;

 private:
  std::map<std::string, std::string> user_env() const;

  TempDir temp_;
  std::filesystem::path runtime_;
  std::filesystem::path home_;
  std::unique_ptr<Child> sway_;
  std::string ipc_;
  std::string display_;  // the socket's name in runtime_
  bool ready_ = false;
};

}  // namespace halvo::testing
