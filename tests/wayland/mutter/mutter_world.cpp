/*
 * Brings up a desktop for tests in a temporary directory: a session bus and PipeWire where asked
 * for, then a headless mutter. start() first points the test process's environment at that desktop
 * and saves the earlier values, which the destructor puts back after stopping the children.
 * mutter_pid_ ties the later methods to that run: end_mutter() picks its child by it, and
 * xwayland_display() looks for the Xwayland whose parent it is, so that current_workspace() can
 * ask that X server through xprop.
 */
#include "wayland/mutter/mutter_world.h"

#include <gio/gio.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <sstream>

namespace halvo::testing {
namespace {

using namespace std::chrono_literals;

constexpr const char* kDisplayName = "halvo-mutter-test";

// Opens a connection of its own for each question and closes it again. No connection, an error or
// no answer within 2000 ms all count as not owned, so start() can poll this while mutter is still
// coming up.
bool name_owned(const std::string& bus_address, const char* name) {
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(bus_address.c_str(),
                                                                static_cast<GDBusConnectionFlags>(
                                                                    G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                    G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                                                nullptr, nullptr, nullptr);
  if (bus == nullptr) return false;
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name),
                                                G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  gboolean owned = FALSE;
  if (reply != nullptr) {
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
  }
  g_dbus_connection_close_sync(bus, nullptr, nullptr);
  g_object_unref(bus);
  return owned != FALSE;
}

// Fixed workspaces: a bare mutter has no shell to add dynamic ones.
void write_workspace_settings(const std::filesystem::path& config, int workspaces) {
  std::filesystem::create_directories(config / "glib-2.0" / "settings");
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before mutter is started to read it.
  std::ofstream(config / "glib-2.0" / "settings" / "keyfile")
      << "[org/gnome/mutter]\ndynamic-workspaces=false\n\n"
      << "[org/gnome/desktop/wm/preferences]\nnum-workspaces=" << workspaces << "\n";
}

pid_t parent_of(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  // The process name stands in parentheses and may itself hold spaces or a ')', so fields are
  // counted from the last one: "12 (a) b) S 7" leaves " S 7", state S and parent 7. A process that
  // has gone gives an empty line and -1.
  const std::size_t after_name = line.rfind(')');
  if (after_name == std::string::npos) return -1;
  std::istringstream rest(line.substr(after_name + 1));
  char state = 0;
  pid_t parent = -1;
  rest >> state >> parent;
  return parent;
}

}  // namespace

MutterWorld::MutterWorld(const std::vector<std::string>& monitors, bool pipewire, bool own_bus, int workspaces) {
  started_ = start(monitors, pipewire, own_bus, workspaces);
}

std::string MutterWorld::wayland_display() const { return kDisplayName; }

bool MutterWorld::start(const std::vector<std::string>& monitors, bool pipewire, bool own_bus, int workspaces) {
  runtime_ = dir_.path() / "runtime";
  std::filesystem::create_directories(runtime_);
  ::chmod(runtime_.c_str(), 0700);
  // Read before the loop below overwrites the variable. A return here leaves saved_env_ empty, so
  // the destructor has no variable to restore.
  const char* outer_bus = ::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!own_bus && outer_bus == nullptr) {
    why_ = "no session bus to share";
    return false;
  }
  // client_env() reports this address, so it has to be set before the first call below.
  bus_address_ = own_bus ? "unix:path=" + (runtime_ / "bus").string() : std::string(outer_bus);
  // The test process itself is a client of this desktop.
  for (const auto& [name, value] : client_env()) {
    const char* old = ::getenv(name.c_str());
    // The old value is copied before setenv() may invalidate the pointer. nullopt marks a variable
    // that was not set, which the destructor unsets rather than leaving it empty.
    saved_env_[name] = old != nullptr ? std::optional<std::string>(old) : std::nullopt;
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  std::map<std::string, std::optional<std::string>> env;
  for (const auto& [name, value] : client_env()) env[name] = value;
  env["DISPLAY"] = std::nullopt;
  // env is captured by reference, so what is added to it further down reaches mutter but not the
  // bus or PipeWire, which are spawned earlier. The child is stored even if it did not start, so
  // children_.back() is valid after each call.
  auto spawn = [&](std::vector<std::string> argv) {
    children_.push_back(std::make_unique<Child>(ChildOptions{std::move(argv), env, false}, dir_.path()));
    return children_.back()->started();
  };
  // The socket file shows that the daemon is listening; clients started before that would find no
  // bus.
  if (own_bus && (!spawn({"/usr/bin/dbus-daemon", "--session", "--nofork", "--address=" + bus_address_}) ||
                  !eventually([&] { return std::filesystem::exists(runtime_ / "bus"); }, 10s))) {
    why_ = "dbus-daemon did not start";
    return false;
  }
  // WirePlumber is a client of PipeWire, so it is started only once the pipewire-0 socket exists.
  if (pipewire && (!spawn({"/usr/bin/pipewire"}) ||
                   !eventually([&] { return std::filesystem::exists(runtime_ / "pipewire-0"); }, 10s) ||
                   !spawn({"/usr/bin/wireplumber"}))) {
    why_ = "pipewire did not start";
    return false;
  }
  std::vector<std::string> mutter = {"/usr/bin/mutter", "--headless", "--wayland",
                                     std::string("--wayland-display=") + kDisplayName};
  if (workspaces > 0) {
    // mutter reads its workspaces from GSettings; the test process keeps its own memory backend.
    const std::filesystem::path config = dir_.path() / "config";
    write_workspace_settings(config, workspaces);
    // Replaces the "memory" value from client_env() for mutter alone.
    env["GSETTINGS_BACKEND"] = "keyfile";
    env["XDG_CONFIG_HOME"] = config.string();
  } else {
    mutter.push_back("--no-x11");
  }
  for (const std::string& monitor : monitors) mutter.push_back("--virtual-monitor=" + monitor);
  const bool spawned = spawn(mutter);
  mutter_pid_ = children_.back()->pid();
  // Waits up to 20 s for the bus name, then checks once that the Wayland socket is there too.
  if (!spawned || !eventually([&] { return name_owned(bus_address_, "org.gnome.Mutter.RemoteDesktop"); }, 20s) ||
      !std::filesystem::exists(runtime_ / kDisplayName)) {
    why_ = "mutter did not start: " + children_.back()->err();
    return false;
  }
  return true;
}

MutterWorld::~MutterWorld() {
  // Last started, first stopped: mutter ends while the bus and PipeWire it uses are still up. Each
  // child gets up to 5 s.
  for (auto child = children_.rbegin(); child != children_.rend(); ++child) {
    (*child)->signal(SIGTERM);
    (*child)->wait(5s);
  }
  for (const auto& [name, value] : saved_env_) {
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
}

void MutterWorld::end_mutter(int signal_number) {
  for (const auto& child : children_) {
    // A child that has already ended is skipped, so a second call does nothing.
    if (child->pid() != mutter_pid_ || !child->running()) continue;
    child->signal(signal_number);
    child->wait(10s);
  }
}

// The display mutter's own Xwayland serves: its first argument.
std::optional<std::string> MutterWorld::xwayland_display() const {
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = std::stoi(name);
    std::string command;
    std::getline(std::ifstream(entry.path() / "comm"), command);
    // The parent check tells this Xwayland from one that belongs to another desktop on the same
    // machine.
    if (command != "Xwayland" || parent_of(pid) != mutter_pid_) continue;
    std::string args;
    std::getline(std::ifstream(entry.path() / "cmdline"), args);
    // Arguments in cmdline are separated by NUL bytes. With "Xwayland\0:1\0..." the first NUL is
    // at 8, and the C string from 9 on is ":1".
    const std::size_t first = args.find('\0');
    if (first != std::string::npos) return std::string(args.c_str() + first + 1);
  }
  return std::nullopt;
}

std::optional<long> MutterWorld::current_workspace() const {
  const std::optional<std::string> display = xwayland_display();
  if (!display) return std::nullopt;
  std::optional<std::filesystem::path> auth;
  // The authority file's name has a varying ending, so it is found by its prefix; xprop needs it
  // to be let in by the X server.
  for (const auto& entry : std::filesystem::directory_iterator(runtime_)) {
    if (entry.path().filename().string().starts_with(".mutter-Xwaylandauth")) auth = entry.path();
  }
  if (!auth) return std::nullopt;
  Child xprop({{"/usr/bin/xprop", "-root", "_NET_CURRENT_DESKTOP"},
               {{"DISPLAY", *display}, {"XAUTHORITY", auth->string()}}},
              dir_.path() / "xprop");
  if (!xprop.wait(5s)) return std::nullopt;
  const std::string out = xprop.out();
  // A set property prints as "_NET_CURRENT_DESKTOP(CARDINAL) = 2", which gives 2. An unset one
  // prints no " = " and gives nullopt.
  const std::size_t equals = out.find(" = ");
  if (equals == std::string::npos) return std::nullopt;
  return std::stol(out.substr(equals + 3));
}

std::map<std::string, std::string> MutterWorld::client_env() const {
  return {{"XDG_RUNTIME_DIR", runtime_.string()},
          {"DBUS_SESSION_BUS_ADDRESS", bus_address_},
          {"WAYLAND_DISPLAY", kDisplayName},
          {"XDG_SESSION_TYPE", "wayland"},
          {"GDK_BACKEND", "wayland"},
          {"HOME", dir_.path().string()},
          {"PATH", "/usr/bin:/bin"},
          {"GSETTINGS_BACKEND", "memory"}};
}

}  // namespace halvo::testing
