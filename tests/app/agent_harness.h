#pragma once
// The built `halvo` program in a directory of its own: settings with a free port written before the
// start, its log read back, and an X server of the test's own where the agent needs a display.
// Tests that use it run inside scripts/services/keyring (a private D-Bus session with an unlocked
// keyring), which the agent's identity needs.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/child_process.h"
#include "support/ports.h"
#include "support/temp_dir.h"

namespace halvo::testing {

// Generous limits for a loaded machine; none of them is a speed requirement.
inline constexpr std::chrono::seconds kStartLimit{30};
inline constexpr std::chrono::seconds kExitLimit{30};

// Whether this process runs inside the test keyring session; agents must not touch a user's keyring.
bool inside_test_keyring();

// Xvfb on a display number it picks itself, stopped by its PID when the object goes.
class VirtualDisplay {
 public:
  explicit VirtualDisplay(const std::filesystem::path& output_dir);
  ~VirtualDisplay();
  VirtualDisplay(const VirtualDisplay&) = delete;
  VirtualDisplay& operator=(const VirtualDisplay&) = delete;

  // ":N" once the server accepts connections; empty when it did not start.
  const std::string& name() const { return name_; }
  // Ends the server at once, as a crash does, and waits for it to be gone.
  void kill();

 private:
  std::unique_ptr<Child> server_;
  std::string name_;
};

class TestAgent {
 public:
  TestAgent();

  const std::filesystem::path& root() const { return temp_.path(); }
  std::filesystem::path data_dir() const;
  std::uint16_t port() const { return port_; }

  // Settings with this agent's port and the keychain notice already seen, so that no dialog can wait
  // for an answer nobody gives.
  void write_settings() const;
  // "paired.json" with these phones, each holding the given token.
  struct PairedPhone {
    std::string client_id;
    std::string name;
    std::string token;
  };
  void write_paired(const std::vector<PairedPhone>& phones) const;

  // The program's options: the data directory, English texts, no tray, and `display` (or none).
  ChildOptions options(std::vector<std::string> args, const std::string& display = {}) const;
  std::unique_ptr<Child> start(std::vector<std::string> args, const std::string& display = {});
  std::unique_ptr<Child> start_with(const ChildOptions& options);

  std::string log_text() const;
  // Starts logged so far; the agent logs one once it serves.
  std::size_t starts_logged() const;
  // Waits until `count` starts are logged; false when the child ended first or the time ran out.
  bool wait_for_starts(Child& child, std::size_t count);

 private:
  TempDir temp_;
  std::uint16_t port_;
  int children_ = 0;
};

}  // namespace halvo::testing
