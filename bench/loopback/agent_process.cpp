/*
 * Brings up one agent in isolation: a temporary directory, a virtual X display, then the program
 * itself, pointed at both through its files and environment. The constructor writes the settings
 * and the pairing before it spawns, then polls the port until a connection succeeds, so a
 * constructed object means a serving agent. The readers work from the stored pid and display name,
 * and the destructor stops the agent first, while its display still exists.
 */
#include "loopback/agent_process.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "agent/settings/settings.h"
#include "core/crypto.h"
#include "core/encoding.h"
#include "loopback/child_process.h"
#include "support/ports.h"

// Last: Xlib defines macros (None, Status) that clash with names in the headers above.
#include <X11/Xlib.h>

namespace halvo::bench {
namespace {

using namespace std::chrono_literals;

// Tests for a listener by making a real loopback connection and closing it at once, without any
// TLS.
bool accepts(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  const bool ok = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  if (fd >= 0) ::close(fd);
  return ok;
}

}  // namespace

AgentProcess::AgentProcess(const std::filesystem::path& program, const std::string& client_id, const std::string& token,
                           Interface interface) {
  // A writable array, since mkdtemp replaces the X's in place.
  char pattern[] = "/tmp/halvo-bench-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
  root_ = pattern;
  xvfb_ = std::make_unique<XvfbProcess>();
  display_ = xvfb_->display();

  const auto data = root_ / "xdg" / "com.Halvo.Halvo";
  std::filesystem::create_directories(data);
  port_ = testing::free_port();
  settings::Settings settings;
  settings.port = port_;
  settings.keychain_notice_seen = true;
  if (!settings.save(data)) throw std::runtime_error("settings not saved");
  // The stream is a temporary, closed at the end of this statement, so the file is complete before
  // the agent starts. Only the token's hash is stored.
  std::ofstream(data / "paired.json") << R"({"clients": [{"client_id": ")" << client_id
                                      << R"(", "name": "Bench", "token_hash": ")"
                                      << core::sha256_hex(core::as_bytes(token)) << R"(", "paired_at": 1700000000}]})";
  // Named because the environment map holds raw pointers: the string must outlive the spawn call.
  const std::string xdg = (root_ / "xdg").string();
  const bool headless = interface == Interface::Headless;
  std::vector<std::string> argv{program.string()};
  if (interface == Interface::Background) argv.emplace_back("--background");
  // Headless, GTK is also kept off this display, as scripts/run does on a display nobody sees.
  agent_ = spawn(argv, {{"XDG_DATA_HOME", xdg.c_str()},
                        {"HALVO_LANGUAGE", "en"},
                        {"HALVO_NO_TRAY", headless ? "1" : nullptr},
                        {"NO_AT_BRIDGE", "1"},
                        {"WAYLAND_DISPLAY", nullptr},
                        {"GDK_BACKEND", headless ? "wayland" : "x11"},
                        {"DISPLAY", display_.c_str()}});
  // Up to 300 tries 100 ms apart, about 30 s, ended early if the agent exits.
  for (int i = 0; i < 300 && !accepts(port_); ++i) {
    if (::waitpid(agent_, nullptr, WNOHANG) == agent_) {
      // waitpid has reaped the child, so its pid may be reused and must not be kept.
      agent_ = -1;
      break;
    }
    std::this_thread::sleep_for(100ms);
  }
  if (agent_ < 0 || !accepts(port_)) throw std::runtime_error(program.string() + " did not start serving");
}

AgentProcess::~AgentProcess() {
  stop(agent_);
  xvfb_.reset();
  // The overload with an error code does not throw, which a destructor needs.
  std::error_code ignored;
  std::filesystem::remove_all(root_, ignored);
}

Memory AgentProcess::memory() const { return process_memory(agent_); }

double AgentProcess::cpu_seconds() const { return process_cpu_seconds(agent_); }

// Opens its own X connection for each call, so it works whatever the agent is doing.
std::optional<std::pair<int, int>> AgentProcess::pointer() const {
  Display* display = XOpenDisplay(display_.c_str());
  if (display == nullptr) return std::nullopt;
  Window root = 0, child = 0;
  int x = 0, y = 0, wx = 0, wy = 0;
  unsigned mask = 0;
  std::optional<std::pair<int, int>> at;
  if (XQueryPointer(display, DefaultRootWindow(display), &root, &child, &x, &y, &wx, &wy, &mask)) at.emplace(x, y);
  XCloseDisplay(display);
  return at;
}

}  // namespace halvo::bench
