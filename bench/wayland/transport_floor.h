#pragma once
// The two floors the agent's moves are set against, on the same backend:
//  - the network-free floor: the backend driven directly in the bench process (DirectInput);
//  - the transport floor: a server process of its own that takes the phone's TLS WebSocket as the
//    agent does (the loopback benchmark's echo server: the agent's TLS configuration, upgrade and
//    threads), decodes each envelope and puts its absolute move through the same DirectInput; no
//    session, settings, pairing or guards. What the agent adds to it is the agent's own work.
// The transport floor is this program again (`transport-floor`), so that on KWin the desktop entry
// that vouches for the bench's fake input vouches for it too.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "input/linux/wayland/virtual_input.h"

struct _XDisplay;

namespace halvo::testing {
class Child;
}

namespace halvo::bench {

// A compositor's pointer driven directly: its protocol from the module's static libraries (sway,
// mutter, kwin), or XTest on X11.
struct DirectInput {
  std::unique_ptr<input::wayland::VirtualInput> backend;
  _XDisplay* x = nullptr;

  // To a place in pixels of the primary monitor, flushed.
  void move(double x_pixels, double y_pixels);
};

// Opens `kind`'s backend from this process's environment (WAYLAND_DISPLAY, SWAYSOCK, the session bus,
// DISPLAY on x11); empty, or why it did not open.
std::string open_direct_input(const std::string& kind, DirectInput& out);

// The server's side: `halvo-wayland-latency-bench transport-floor <kind> <width> <height>` serves on
// 127.0.0.1, prints its port and runs until it is ended.
bool is_transport_floor(int argc, char** argv);
int serve_transport_floor(int argc, char** argv);

// The bench's side: the server started on the desktop `env` names, its output in `dir`.
class TransportFloor {
 public:
  TransportFloor(const std::string& kind, double width, double height, const std::map<std::string, std::string>& env,
                 const std::filesystem::path& dir);
  ~TransportFloor();
  TransportFloor(const TransportFloor&) = delete;
  TransportFloor& operator=(const TransportFloor&) = delete;

  // 0 when it did not start; then failure() says why.
  std::uint16_t port() const { return port_; }
  std::string failure() const;
  pid_t pid() const;

 private:
  std::unique_ptr<testing::Child> child_;
  std::uint16_t port_ = 0;
};

}  // namespace halvo::bench
