#pragma once
// A headless KWin of a test's own: a private session bus, XDG_RUNTIME_DIR, data, config and cache
// folders, and `kwin_wayland --virtual` with two outputs side by side and two layouts, US and Turkish Q (the first in use). The
// packaged kwin_wayland carries a file capability that cannot be granted here, so a plain copy (still
// named kwin_wayland, which KWin's own lookups expect) is started instead.

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "app/child_process.h"
#include "support/temp_dir.h"

namespace halvo::testing {

struct KwinWorldOptions {
  // The data folder KWin looks for desktop entries in (the agent's); a folder of the world's own
  // when unset.
  std::optional<std::filesystem::path> data_home;
  // Runs a session bus of the world's own; else KWin joins the test's session bus.
  bool own_bus = true;
};

class KwinWorld {
 public:
  explicit KwinWorld(KwinWorldOptions options = {});
  ~KwinWorld();

  // Empty when KWin is up; otherwise why it is not.
  const std::string& failure() const { return failure_; }
  // The variables a client of this KWin needs.
  std::map<std::string, std::string> client_env() const;
  // Sets them in this process too, for a backend opened by the test itself.
  void enter() const;
  const std::filesystem::path& root() const { return dir_.path(); }
  const std::filesystem::path& data_home() const { return data_home_; }
  // WAYLAND_DISPLAY for a client with an XDG_RUNTIME_DIR of its own: the socket's path.
  std::string socket_path() const;
  std::string log() const { return kwin_ ? kwin_->err() : std::string(); }
  // Ends KWin, as a crash or a logout would.
  void stop_kwin();

 private:
  TempDir dir_;
  std::unique_ptr<Child> bus_;
  std::unique_ptr<Child> kwin_;
  std::string failure_;
  std::filesystem::path data_home_;
  std::string bus_address_;
};

// A full environment for a client: PATH and HOME from ours, the rest from `world`.
std::map<std::string, std::string> with_base_env(std::map<std::string, std::string> world);

}  // namespace halvo::testing
