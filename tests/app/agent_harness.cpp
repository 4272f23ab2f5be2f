#include "app/agent_harness.h"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

#include "agent/settings/settings.h"
#include "core/crypto.h"
#include "core/encoding.h"
#include "support/files.h"

namespace halvo::testing {
namespace {

// execve needs a path; the test finds the program the way a shell would.
std::string find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const auto candidate = std::filesystem::path(dir) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return name;
}

}  // namespace

bool inside_test_keyring() { return std::getenv("HALVO_TEST_KEYRING_PID") != nullptr; }

VirtualDisplay::VirtualDisplay(const std::filesystem::path& output_dir) {
  ChildOptions options;
  // -displayfd 1: the display number goes to standard output once the server accepts connections.
  options.argv = {find_program("Xvfb"), "-displayfd", "1",   "-screen", "0",
                  "1280x800x24",        "-nolisten",  "tcp", "-noreset"};
  server_ = std::make_unique<Child>(options, output_dir);
  eventually([&] { return server_->out().find('\n') != std::string::npos || !server_->running(); }, kStartLimit);
  const std::string out = server_->out();
  if (server_->running() && out.find('\n') != std::string::npos) name_ = ":" + out.substr(0, out.find('\n'));
}

void VirtualDisplay::kill() {
  server_->signal(SIGKILL);
  (void)server_->wait(kExitLimit);
}

VirtualDisplay::~VirtualDisplay() {
  // SIGTERM lets the server remove its lock file and socket; the Child kills what is left.
  server_->signal(SIGTERM);
  (void)server_->wait(kExitLimit);
}

TestAgent::TestAgent() : port_(free_port()) {}

std::filesystem::path TestAgent::data_dir() const { return temp_.path() / "xdg" / "com.Halvo.Halvo"; }

void TestAgent::write_settings() const {
  settings::Settings settings;
  settings.port = port_;
  settings.keychain_notice_seen = true;
  // Not checked here (the harness has no test to fail): an agent without this file listens on
  // another port, which the test then fails to reach.
  (void)settings.save(data_dir());
}

void TestAgent::write_paired(const std::vector<PairedPhone>& phones) const {
  std::ostringstream json;
  json << "{\n  \"clients\": [";
  for (std::size_t i = 0; i < phones.size(); ++i) {
    const auto& p = phones[i];
    json << (i ? "," : "") << "\n    {\"client_id\": \"" << p.client_id << "\", \"name\": \"" << p.name
         << "\", \"token_hash\": \"" << core::sha256_hex(core::as_bytes(p.token)) << "\", \"paired_at\": 1700000000}";
  }
  json << "\n  ]\n}\n";
  std::filesystem::create_directories(data_dir());
  std::ofstream(data_dir() / "paired.json", std::ios::binary) << json.str();
}

ChildOptions TestAgent::options(std::vector<std::string> args, const std::string& display) const {
  ChildOptions o;
  o.argv = {HALVO_BINARY};
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  o.env = {{"XDG_DATA_HOME", (temp_.path() / "xdg").string()},
           {"HALVO_LANGUAGE", "en"},
           {"HALVO_NO_TRAY", ""},
           {"HALVO_LOG", std::nullopt},
           {"NO_AT_BRIDGE", "1"},
           {"WAYLAND_DISPLAY", std::nullopt}};
  o.env["DISPLAY"] = display.empty() ? std::nullopt : std::optional<std::string>(display);
  // The X server is for the input backend only: a dialog on it (after an unexpected start-up error)
  // would wait for an answer nobody gives. GTK alone reads this variable and then finds no display.
  if (!display.empty()) o.env["GDK_BACKEND"] = "wayland";
  return o;
}

std::unique_ptr<Child> TestAgent::start(std::vector<std::string> args, const std::string& display) {
  return start_with(options(std::move(args), display));
}

std::unique_ptr<Child> TestAgent::start_with(const ChildOptions& options) {
  return std::make_unique<Child>(options, temp_.path() / ("child" + std::to_string(++children_)));
}

std::string TestAgent::log_text() const { return read_text(data_dir() / "halvo.log"); }

std::size_t TestAgent::starts_logged() const {
  const std::string log = log_text();
  std::size_t n = 0;
  for (auto pos = log.find(" halvo başladı"); pos != std::string::npos; pos = log.find(" halvo başladı", pos + 1)) ++n;
  return n;
}

bool TestAgent::wait_for_starts(Child& child, std::size_t count) {
  return eventually([&] { return starts_logged() >= count || !child.running(); }, kStartLimit) && child.running();
}

}  // namespace halvo::testing
