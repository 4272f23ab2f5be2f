/*
 * Runs a small server that turns a phone's absolute moves into pointer motion, and starts that
 * server as a child of the bench. The two sides meet at the command line and standard output: the
 * TransportFloor constructor launches this same executable with the kind and size, and
 * serve_transport_floor opens the input, listens and prints the port the constructor waits for.
 * open_direct_input must succeed before the first move, which goes to XTest or to the backend
 * depending on which one it set.
 */
#include "transport_floor.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string_view>

#include <boost/asio/ip/address_v4.hpp>

#include "agent/trust/pair_store.h"
#include "app/child_process.h"
#include "halvo/v1.pb.h"
#include "loopback/bench_server.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace halvo::bench {
namespace {

using namespace std::chrono_literals;

// The phone's absolute move, as the agent would read it; nothing for any other message.
void take(std::string_view message, DirectInput& input, double width, double height) {
  v1::Envelope envelope;
  if (!envelope.ParseFromArray(message.data(), static_cast<int>(message.size()))) return;
  if (!envelope.has_input_frame() || !envelope.input_frame().has_pointer_position()) return;
  const auto& place = envelope.input_frame().pointer_position();
  // The place is a fraction of the monitor: x 0.25 at width 1280 becomes pixel 320.
  input.move(place.x() * width, place.y() * height);
}

}  // namespace

void DirectInput::move(double x_pixels, double y_pixels) {
  if (x != nullptr) {
    XTestFakeMotionEvent(x, -1, static_cast<int>(x_pixels), static_cast<int>(y_pixels), CurrentTime);
    // Xlib buffers requests, so without the flush the motion could sit in this process and add to
    // the measured time.
    XFlush(x);
    return;
  }
  backend->motion_absolute({x_pixels, y_pixels});
  backend->flush();
}

std::string open_direct_input(const std::string& kind, DirectInput& out) {
  if (kind == "x11") {
    out.x = XOpenDisplay(nullptr);
    return out.x != nullptr ? std::string() : "no X display";
  }
  std::string missing;
  if (kind == "kwin") {
    out.backend = input::wayland::open_kwin(missing);
  } else {
    // Any kind other than x11, kwin or sway opens mutter.
    out.backend = kind == "sway" ? input::wayland::open_wlroots(missing) : input::wayland::open_mutter(missing);
  }
  if (!out.backend) return "the backend did not open: " + missing;
  out.backend->control_started();
  return {};
}

// The five are the program, the mode word, kind, width and height; serve_transport_floor reads
// argv[2] to argv[4] relying on this check.
bool is_transport_floor(int argc, char** argv) { return argc == 5 && std::string_view(argv[1]) == "transport-floor"; }

int serve_transport_floor(int, char** argv) {
  namespace asio = boost::asio;
  const double width = std::atof(argv[3]), height = std::atof(argv[4]);
  static DirectInput input;  // used from the connection's thread until the process is ended
  if (auto why = open_direct_input(argv[2], input); !why.empty()) {
    std::fprintf(stderr, "transport floor: %s\n", why.c_str());
    return 1;
  }
  // The agent's runtime, one worker per processor as the agent has it.
  auto runtime = server::Runtime::start();
  if (!runtime) {
    std::fprintf(stderr, "transport floor: %s\n", runtime.error().full_text().c_str());
    return 1;
  }
  asio::ip::tcp::acceptor listener((*runtime)->io(), asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  // Port 0 let the system choose, so the real number is read here, before the listener is moved
  // away.
  const auto port = listener.local_endpoint().port();
  EchoOptions options;
  options.on_message = [width, height](std::string_view message) { take(message, input, width, height); };
  // The state only supplies the TLS identity; the phone says no hello here.
  start_echo(**runtime, std::move(listener), bench_state(trust::PairStore::random_token()), std::move(options));
  // Printed once the server has been started; endl flushes, as a piped stdout would otherwise hold
  // the line back from the waiting parent.
  std::cout << port << std::endl;
  // pause returns after a handled signal, hence the loop.
  for (;;) ::pause();
}

TransportFloor::TransportFloor(const std::string& kind, double width, double height,
                               const std::map<std::string, std::string>& env, const std::filesystem::path& dir) {
  testing::ChildOptions options;
  options.argv = {std::filesystem::canonical("/proc/self/exe").string(), "transport-floor", kind, std::to_string(width),
                  std::to_string(height)};
  for (const auto& [name, value] : env) options.env[name] = value;
  std::filesystem::create_directories(dir);
  child_ = std::make_unique<testing::Child>(options, dir);
  // Waiting for the newline avoids reading a port of which only the first digits have arrived. A
  // child that exits ends the wait early.
  if (!testing::eventually([&] { return child_->out().find('\n') != std::string::npos || !child_->running(); }, 30s))
    return;
  // Output without a leading number gives 0, which leaves port_ at 0, the sign of a failed start.
  const int port = std::atoi(child_->out().c_str());
  if (port > 0 && port < 65536) port_ = static_cast<std::uint16_t>(port);
}

// Defined here because unique_ptr needs the complete Child type to delete it, and the header only
// declares it.
TransportFloor::~TransportFloor() = default;

std::string TransportFloor::failure() const { return "the transport floor did not start: " + child_->err(); }

pid_t TransportFloor::pid() const { return child_->pid(); }

}  // namespace halvo::bench
