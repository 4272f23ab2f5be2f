/*
 * Starts a headless sway as an unprivileged user in a temporary directory, finds its sockets by
 * watching the runtime directory, then adds the second output over IPC before it reports ready.
 * Each helper program, observer or swaymsg, is launched through the same user switch with an
 * environment built from the sockets found. The constructor therefore has to fill in the socket
 * names before it calls swaymsg, and a failure on the way leaves ready_ false instead of throwing.
 */
#include "wayland/sway_session.h"

#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "core/process.h"

namespace halvo::testing {
namespace {

using namespace std::chrono_literals;

constexpr const char* kUser = "nobody";

// setpriv changes the user and drops the extra groups, then `env -i` clears the inherited
// environment, so the program sees only the variables in `env`.
std::vector<std::string> as_user(const std::map<std::string, std::string>& env, std::vector<std::string> argv) {
  std::vector<std::string> out = {"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup",
                                  "--clear-groups",   "/usr/bin/env",   "-i"};
  for (const auto& [name, value] : env) out.push_back(name + "=" + value);
  out.insert(out.end(), argv.begin(), argv.end());
  return out;
}

// The directory ends up owned by the user with mode 0700, as a runtime directory has to be. If the
// user is unknown, the owner stays as it was.
void give_to_user(const std::filesystem::path& dir) {
  const passwd* user = ::getpwnam(kUser);
  std::filesystem::create_directories(dir);
  if (user != nullptr) static_cast<void>(::chown(dir.c_str(), user->pw_uid, user->pw_gid));
  std::filesystem::permissions(dir, std::filesystem::perms::owner_all);
}

constexpr const char* kConfig = R"(xwayland disable
default_border none
output HEADLESS-1 mode 1280x720 position 0 0
output HEADLESS-2 mode 1024x768 position 1280 0
)";

}  // namespace

SwaySession::SwaySession() : runtime_(temp_.path() / "run"), home_(temp_.path() / "home") {
  // Mode 0711 lets the other user pass through to run and home without being able to list this
  // directory.
  std::filesystem::permissions(temp_.path(), std::filesystem::perms::owner_all | std::filesystem::perms::others_exec |
                                                 std::filesystem::perms::group_exec);
  give_to_user(runtime_);
  give_to_user(home_);
  std::ofstream(temp_.path() / "sway.conf") << kConfig;
  std::map<std::string, std::string> env = user_env();
  // These two name sway's own sockets, which do not exist yet; they belong only in the environment
  // of its clients.
  env.erase("WAYLAND_DISPLAY");
  env.erase("SWAYSOCK");
  env["WLR_BACKENDS"] = "headless";
  env["WLR_LIBINPUT_NO_DEVICES"] = "1";
  env["WLR_RENDERER"] = "pixman";
  ChildOptions options;
  options.argv = as_user(env, {"/usr/bin/sway", "-c", (temp_.path() / "sway.conf").string()});
  sway_ = std::make_unique<Child>(options, temp_.path() / "sway");
  // sway names its IPC socket after its user and pid.
  eventually(
      [&] {
        for (const auto& entry : std::filesystem::directory_iterator(runtime_)) {
          const std::string name = entry.path().filename().string();
          if (name.starts_with("sway-ipc.")) ipc_ = entry.path().string();
          // The display's lock file lies beside the socket under the same prefix and must not be
          // taken for it.
          if (name.starts_with("wayland-") && !name.ends_with(".lock")) display_ = name;
        }
        // An early exit of sway also ends the wait, so a failed start does not cost the full 15
        // seconds.
        return (!ipc_.empty() && !display_.empty()) || !sway_->running();
      },
      15s);
  if (ipc_.empty() || !sway_->running()) return;
  // An output made at run time takes the headless default mode; the configuration's own line for it
  // is given again.
  // The socket is there a moment before sway takes connections on it.
  ready_ =
      eventually([&] { return swaymsg({"create_output"}).find("true") != std::string::npos; }, 10s) &&
      eventually(
          [&] {
            return swaymsg({"-t", "get_outputs"}).find("HEADLESS-2") != std::string::npos;
          },
          10s) &&
      swaymsg({"output", "HEADLESS-2", "mode", "1024x768", "position", "1280", "0"}).find("true") != std::string::npos;
}

// Sway is stopped here, before the members go, so its directories outlast it. After end() it no
// longer runs and nothing is sent.
SwaySession::~SwaySession() {
  if (sway_ && sway_->running()) {
    sway_->signal(SIGTERM);
    static_cast<void>(sway_->wait(10s));
  }
}

void SwaySession::end(int signal_number) {
  if (!sway_ || !sway_->running()) return;
  sway_->signal(signal_number);
  static_cast<void>(sway_->wait(10s));
}

std::map<std::string, std::string> SwaySession::user_env() const {
  return {{"HOME", home_.string()},      {"XDG_RUNTIME_DIR", runtime_.string()},
          {"WAYLAND_DISPLAY", display_}, {"SWAYSOCK", ipc_},
          {"PATH", "/usr/bin:/bin"},     {"XKB_DEFAULT_LAYOUT", "tr"},
          {"NO_AT_BRIDGE", "1"},         {"GDK_BACKEND", "wayland"}};
}

std::string SwaySession::log() const { return sway_ ? sway_->err() : std::string(); }

std::unique_ptr<Observer> SwaySession::observe(int monitor) const {
  return run({HALVO_WAYLAND_OBSERVER, std::to_string(monitor)});
}

std::unique_ptr<Observer> SwaySession::run(const std::vector<std::string>& argv) const {
  // The variables already travel on the command line through `env`, so the child itself is given
  // none.
  return std::make_unique<Observer>(as_user(user_env(), argv), std::map<std::string, std::string>{});
}

std::string SwaySession::swaymsg(const std::vector<std::string>& args) const {
  std::vector<std::string> argv = {"/usr/bin/swaymsg"};
  argv.insert(argv.end(), args.begin(), args.end());
  // Only the output is returned, so callers recognise success by searching it for the expected
  // text.
  return core::run_program(as_user(user_env(), argv), core::RunOptions{.limit = 10s}).output;
}

}  // namespace halvo::testing
