#include "agent/server/listener.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <tuple>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "agent/server/address_filter.h"
#include "agent/server/connection_permits.h"
#include "agent/server/connection_task.h"
#include "agent/server/tls_config.h"

namespace halvo::server {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// Linux reports network errors already pending on a new connection from accept() itself; they
// belong to that one peer, and the listener is as good as before, so they are retried like a
// readiness race (asio retries EAGAIN and ECONNABORTED on its own). Stopping here would let any
// peer on the network switch the server off.
bool is_peer_error(const boost::system::error_code& error) {
  if (error.category() != boost::system::system_category()) return false;
  switch (error.value()) {
    case ECONNABORTED:
    case EPROTO:
    case ENOPROTOOPT:
    case ENETDOWN:
    case ENONET:
    case EHOSTDOWN:
    case EHOSTUNREACH:
    case ENETUNREACH:
    case EOPNOTSUPP:
    case ECONNRESET: return true;
    default: return false;
  }
}

// Whether this connection may go on to TLS; everything refused here is closed before any byte is sent.
std::optional<ConnectionPermits::Permit> admit(const ConnectionSocket& socket, const state::AppState& state,
                                               ConnectionPermits& permits, Endpoint& peer) {
  if (!state.admitted()) return std::nullopt;
  boost::system::error_code error;
  peer = socket.remote_endpoint(error);
  if (error || !is_local_peer(peer.address())) return std::nullopt;
  return permits.try_acquire();
}

// The next connection, opened close-on-exec. asio accepts without the flag, and setting it afterwards
// leaves a moment in which a program started on another thread (WebKit's helpers, xdg-open) inherits
// the phone's connection. The listener is non-blocking, so a peer gone between the wake-up and the
// accept costs one more wait, not a blocked thread.
asio::awaitable<std::tuple<boost::system::error_code, ConnectionSocket>> accept_connection(
    tcp::acceptor& listener, const ConnectionExecutor& executor) {
  for (;;) {
    auto [waited] =
        co_await listener.async_wait(tcp::acceptor::wait_read, asio::experimental::as_tuple(asio::use_awaitable));
    if (waited) co_return std::tuple{waited, ConnectionSocket(executor)};
    const int fd = ::accept4(listener.native_handle(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
    if (fd < 0) {
      co_return std::tuple{boost::system::error_code(errno, boost::system::system_category()),
                           ConnectionSocket(executor)};
    }
    ConnectionSocket socket(executor);
    boost::system::error_code error;
    socket.assign(listener.local_endpoint().protocol(), fd, error);
    if (error) ::close(fd);
    co_return std::tuple{error, std::move(socket)};
  }
}

// Where the next connection runs: the context the agent gives it, or the listener's own. Either is run
// by one thread (see ConnectionExecutor); nothing when the listener's is not a context's own executor.
std::optional<ConnectionExecutor> connection_executor(const ServerContext& context, tcp::acceptor& listener) {
  if (context.connection_executor) return context.connection_executor();
  if (const auto* io = listener.get_executor().target<asio::io_context::executor_type>()) return *io;
  return std::nullopt;
}

}  // namespace

asio::awaitable<core::Error> serve_listener_with_accessibility(tcp::acceptor listener, ServerContext context,
                                                               ServerLimits limits) {
  auto tls = server_config(*context.state);
  if (!tls) co_return std::move(tls.error());
  const auto shared = std::make_shared<const ServerContext>(std::move(context));
  ConnectionPermits permits(limits.connections);
  boost::system::error_code blocking;
  listener.non_blocking(true, blocking);
  if (blocking) co_return core::Error::os(blocking, "kontrol bağlantısı kabul edilemedi");

  for (;;) {
    // The socket is made on the connection's own executor, so nothing of the connection runs here.
    const std::optional<ConnectionExecutor> executor = connection_executor(*shared, listener);
    if (!executor) co_return core::Error(core::ErrorKind::Other, "bağlantılar bir io_context üzerinde çalışmıyor");
    auto [error, socket] = co_await accept_connection(listener, *executor);
    if (error) {
      if (is_peer_error(error)) continue;
      co_return core::Error::os(error, "kontrol bağlantısı kabul edilemedi");
    }
    Endpoint peer;
    auto permit = admit(socket, *shared->state, permits, peer);
    if (!permit) continue;  // the socket closes as it goes out of scope

    boost::system::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    asio::co_spawn(*executor,
                   run_connection(ConnectionStart{std::move(socket), peer, std::move(*permit), *tls, shared, limits}),
                   asio::detached);
  }
}

}  // namespace halvo::server
