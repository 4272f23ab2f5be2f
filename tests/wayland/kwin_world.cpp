/*
 * Builds a private desktop in a temporary folder: it writes the configuration, copies the
 * compositor, then starts a session bus if asked and KWin on top of it. The constructor reports
 * trouble through failure_ and returns early, so bus_ or kwin_ may stay null and later code checks
 * them. client_env() supplies both KWin's own environment and that of its clients, so both sides
 * meet on the same bus and runtime folder.
 */
#include "wayland/kwin_world.h"

#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <fstream>

namespace halvo::testing {
namespace {

using namespace std::chrono_literals;

constexpr char kKwin[] = "/usr/bin/kwin_wayland";
// A bare name is looked up under XDG_RUNTIME_DIR, so worlds with separate "rt" folders can share
// it without clashing.
constexpr char kSocket[] = "halvo-kwin";

void write_text(const std::filesystem::path& file, const std::string& text) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file) << text;
}

}  // namespace

KwinWorld::KwinWorld(KwinWorldOptions world) {
  const auto& root = dir_.path();
  data_home_ = world.data_home.value_or(root / "data");
  for (const char* sub : {"rt", "data", "config", "cache", "bin", "bus", "kwin"})
    std::filesystem::create_directories(root / sub);
  // The XDG rules want a runtime folder that only its owner can enter, whatever the umask made of
  // it.
  std::filesystem::permissions(root / "rt", std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
  write_text(root / "config/kxkbrc", "[Layout]\nLayoutList=us,tr\nUse=true\n");
  write_text(root / "config/kwinrc", "[Desktops]\nNumber=2\nRows=1\n");
  std::error_code error;
  std::filesystem::copy_file(kKwin, root / "bin/kwin_wayland", error);
  if (error) {
    failure_ = std::string("cannot copy ") + kKwin + ": " + error.message();
    return;
  }
  if (!world.own_bus) {
    const char* address = getenv("DBUS_SESSION_BUS_ADDRESS");
    bus_address_ = address != nullptr ? address : "";
  } else {
    bus_address_ = "unix:path=" + (root / "bus/socket").string();
    bus_ = std::make_unique<Child>(
        ChildOptions{{"/usr/bin/dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + bus_address_}, {}},
        root / "bus");
    if (!eventually([&] { return std::filesystem::exists(root / "bus/socket"); }, 10s)) {
      failure_ = "the session bus did not start";
      return;
    }
  }
  ChildOptions options{{(root / "bin/kwin_wayland").string(), "--virtual", "--width", "1920", "--height", "1080",
                        "--output-count", "2", "--socket", kSocket, "--no-lockscreen"},
                       {}};
  for (const auto& [name, value] : client_env()) options.env[name] = value;
  // client_env() names KWin's own socket here, which is meant for its clients, not for the
  // compositor that creates it.
  options.env["WAYLAND_DISPLAY"] = std::nullopt;
  options.env["DISPLAY"] = std::nullopt;
  options.env["QT_QPA_PLATFORM"] = std::nullopt;
  kwin_ = std::make_unique<Child>(options, root / "kwin");
  // Waiting also ends when KWin exits, so an early crash does not cost the full 30 seconds; the
  // second check tells that exit from success.
  if (!eventually([&] { return std::filesystem::exists(root / "rt" / kSocket) || !kwin_->running(); }, 30s) ||
      !kwin_->running()) {
    failure_ = "kwin_wayland did not start: " + kwin_->err();
  }
}

// Does nothing if KWin never started or has already ended, so the destructor can call it after a
// test did.
void KwinWorld::stop_kwin() {
  if (kwin_ && kwin_->running()) {
    kwin_->signal(SIGTERM);
    kwin_->wait(10s);
  }
}

// KWin goes first because it is a client of the bus.
KwinWorld::~KwinWorld() {
  stop_kwin();
  if (bus_ && bus_->running()) {
    bus_->signal(SIGTERM);
    bus_->wait(5s);
  }
}

std::map<std::string, std::string> KwinWorld::client_env() const {
  const auto& root = dir_.path();
  return {{"XDG_RUNTIME_DIR", (root / "rt").string()},
          {"XDG_DATA_HOME", data_home_.string()},
          {"XDG_CONFIG_HOME", (root / "config").string()},
          {"XDG_CACHE_HOME", (root / "cache").string()},
          {"DBUS_SESSION_BUS_ADDRESS", bus_address_},
          {"WAYLAND_DISPLAY", kSocket},
          {"XDG_SESSION_TYPE", "wayland"}};
}

std::string KwinWorld::socket_path() const { return (dir_.path() / "rt" / kSocket).string(); }

void KwinWorld::enter() const {
  // Overwrites existing values and is not undone when the world is destroyed.
  for (const auto& [name, value] : client_env()) setenv(name.c_str(), value.c_str(), 1);
  unsetenv("DISPLAY");
}

std::map<std::string, std::string> with_base_env(std::map<std::string, std::string> world) {
  for (const char* name : {"PATH", "HOME", "LANG"}) {
    // emplace keeps a value `world` already has, while the two assignments below replace it.
    if (const char* value = getenv(name); value != nullptr) world.emplace(name, value);
  }
  world["GDK_BACKEND"] = "wayland";
  world["NO_AT_BRIDGE"] = "1";
  return world;
}

}  // namespace halvo::testing
