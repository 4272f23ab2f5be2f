#include "wayland/mutter/mutter_world.h"

#include <gio/gio.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>

namespace halvo::testing {
namespace {

using namespace std::chrono_literals;

constexpr const char* kDisplayName = "halvo-mutter-test";

bool name_owned(const std::string& bus_address, const char* name) {
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      bus_address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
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

}  // namespace

MutterWorld::MutterWorld(const std::vector<std::string>& monitors, bool pipewire, bool own_bus) {
  started_ = start(monitors, pipewire, own_bus);
}

std::string MutterWorld::wayland_display() const { return kDisplayName; }

bool MutterWorld::start(const std::vector<std::string>& monitors, bool pipewire, bool own_bus) {
  runtime_ = dir_.path() / "runtime";
  std::filesystem::create_directories(runtime_);
  ::chmod(runtime_.c_str(), 0700);
  const char* outer_bus = ::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!own_bus && outer_bus == nullptr) {
    why_ = "no session bus to share";
    return false;
  }
  bus_address_ = own_bus ? "unix:path=" + (runtime_ / "bus").string() : std::string(outer_bus);
  // The test process itself is a client of this desktop.
  for (const auto& [name, value] : client_env()) {
    const char* old = ::getenv(name.c_str());
    saved_env_[name] = old != nullptr ? std::optional<std::string>(old) : std::nullopt;
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  std::map<std::string, std::optional<std::string>> env;
  for (const auto& [name, value] : client_env()) env[name] = value;
  env["DISPLAY"] = std::nullopt;
  auto spawn = [&](std::vector<std::string> argv) {
    children_.push_back(std::make_unique<Child>(ChildOptions{std::move(argv), env, false}, dir_.path()));
    return children_.back()->started();
  };
  if (own_bus && (!spawn({"/usr/bin/dbus-daemon", "--session", "--nofork", "--address=" + bus_address_}) ||
                  !eventually([&] { return std::filesystem::exists(runtime_ / "bus"); }, 10s))) {
    why_ = "dbus-daemon did not start";
    return false;
  }
  if (pipewire && (!spawn({"/usr/bin/pipewire"}) ||
                   !eventually([&] { return std::filesystem::exists(runtime_ / "pipewire-0"); }, 10s) ||
                   !spawn({"/usr/bin/wireplumber"}))) {
    why_ = "pipewire did not start";
    return false;
  }
  std::vector<std::string> mutter = {"/usr/bin/mutter", "--headless", "--no-x11", "--wayland",
                                     std::string("--wayland-display=") + kDisplayName};
  for (const std::string& monitor : monitors) mutter.push_back("--virtual-monitor=" + monitor);
  if (!spawn(mutter) ||
      !eventually([&] { return name_owned(bus_address_, "org.gnome.Mutter.RemoteDesktop"); }, 20s) ||
      !std::filesystem::exists(runtime_ / kDisplayName)) {
    why_ = "mutter did not start: " + children_.back()->err();
    return false;
  }
  return true;
}

MutterWorld::~MutterWorld() {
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
