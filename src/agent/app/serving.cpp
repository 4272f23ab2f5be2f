#include "agent/app/serving.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>

#include "agent/server/listener.h"
#include "agent/server/pairing_prompt.h"
#include "core/log.h"
#include "input/linux/pulse_volume.h"

namespace halvo::app {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// Errors of the operating system keep their errno, so that the start-up can tell address-in-use and
// permission-denied apart from the rest.
core::Error socket_error(const boost::system::error_code& code, std::string text) {
  if (code.category() == boost::system::system_category())
    return core::Error::from_errno(code.value(), std::move(text));
  return core::Error::os(code, std::move(text));
}

// A shorter pairing window for the interface's tests, which watch a pairing run out: whole seconds from
// 1 to the normal length; anything else keeps the normal length. It can only shorten the window.
std::chrono::milliseconds pairing_window() {
  const char* value = std::getenv("HALVO_TEST_PAIRING_SECONDS");
  if (value == nullptr) return session::kPairingWindow;
  const std::string_view text(value);
  long long seconds = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  if (error != std::errc{} || end != text.data() + text.size() || seconds < 1 ||
      std::chrono::seconds(seconds) > session::kPairingWindow) {
    return session::kPairingWindow;
  }
  return std::chrono::seconds(seconds);
}

}  // namespace

core::Result<tcp::acceptor> bind_listener(asio::io_context& io, std::uint16_t port) {
  const tcp::endpoint endpoint(asio::ip::address_v4::any(), port);
  tcp::acceptor acceptor(io);
  boost::system::error_code error;
  // Opened here rather than by asio, which opens sockets without close-on-exec: a program started by
  // the agent or its libraries (WebKit's helpers, xdg-open) would otherwise keep the port bound.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd < 0) error.assign(errno, boost::system::system_category());
  if (!error) acceptor.assign(endpoint.protocol(), fd, error);
  if (fd >= 0 && !acceptor.is_open()) ::close(fd);
  // The address may be reused so that a restart is not refused while the previous run's closed
  // connections linger in TIME_WAIT; a port another program listens on is still refused.
  if (!error) acceptor.set_option(tcp::acceptor::reuse_address(true), error);
  if (!error) acceptor.bind(endpoint, error);
  if (!error) acceptor.listen(asio::socket_base::max_listen_connections, error);
  if (error)
    return core::fail(socket_error(error, "kontrol bağlantı noktası açılamadı (port " + std::to_string(port) + ")"));
  return acceptor;
}

std::optional<announce::Advertisement> start_announcement(const Shared& shared, std::uint16_t port,
                                                          std::unique_ptr<announce::DnsSd> dns_sd) {
  auto accessibility = [input = shared.input] { return input->accessibility_granted(); };
  auto advertisement = announce::start(shared.state, port, std::move(dns_sd), std::move(accessibility));
  if (!advertisement) {
    log::warn("halvo", "yerel keşif başlatılamadı; elle IP ile bağlanılabilir",
              {{"error", advertisement.error().full_text()}});
    return std::nullopt;
  }
  return std::move(*advertisement);
}

StopServer spawn_control_server(server::Runtime& runtime, tcp::acceptor listener, const Shared& shared,
                                std::shared_ptr<server::PairingPrompt> prompt) {
  server::ServerContext context;
  context.state = shared.state;
  context.prompt = std::move(prompt);
  context.blocking = &runtime.blocking();
  context.connection_executor = [&runtime] { return runtime.next_io().get_executor(); };
  context.volume = std::make_shared<input::VolumeWorker>(std::make_shared<input::PulseVolume>());
  context.pairing_window = pairing_window();
  context.diagnostics = shared.diagnostics;
  // The signal lives as long as the task that listens to it, or the stop function, whichever is longer.
  auto stop = std::make_shared<asio::cancellation_signal>();
  auto executor = runtime.io().get_executor();
  asio::co_spawn(executor, server::run_control_server(std::move(listener), std::move(context), shared.input),
                 asio::bind_cancellation_slot(stop->slot(), [stop](const std::exception_ptr&) {}));
  // A signal is not thread-safe: it is emitted on the executor its task runs on.
  return [executor, stop] { asio::post(executor, [stop] { stop->emit(asio::cancellation_type::terminal); }); };
}

}  // namespace halvo::app
