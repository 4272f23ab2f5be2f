/*
 * Takes an accepted socket through TLS and the WebSocket upgrade, then waits while the connection
 * loop runs on it. Each stage starts only once the one before has succeeded. The start record
 * stays in the coroutine's frame throughout, which is what keeps its permit taken.
 */
#include "agent/server/connection_task.h"

#include <string>
#include <utility>

#include <boost/asio/experimental/as_tuple.hpp>
#include <boost/asio/ssl/stream_base.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "agent/server/connection.h"
#include "agent/server/upgrade.h"
#include "core/log.h"

namespace halvo::server {

namespace asio = boost::asio;
namespace beast = boost::beast;

namespace {

std::string peer_text(const Endpoint& peer) {
  const auto address = peer.address();
  // Brackets keep an IPv6 address's own colons apart from the port's: ::1 with port 80 gives
  // [::1]:80.
  std::string host = address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
  return host + ":" + std::to_string(peer.port());
}

}  // namespace

asio::awaitable<void> run_connection(ConnectionStart start) {
  ControlSocket socket(std::move(start.socket), *start.tls);
  // Set once for the whole handshake: its reads and writes don't renew the deadline, so trickled
  // bytes buy no extra time.
  beast::get_lowest_layer(socket).expires_after(start.limits.handshake);
  auto [handshake_error] =
      co_await socket.next_layer().async_handshake(asio::ssl::stream_base::server,
                                                   asio::experimental::as_tuple(asio::use_awaitable));
  // A refused or slow handshake is a client's business, never logged: anyone on the network can
  // cause one.
  if (handshake_error) co_return;
  if (!co_await upgrade_control_socket(socket, start.limits.upgrade)) co_return;

  // The socket is given away here, but the peer stays in start for the log line below.
  auto ended = co_await connection_with_accessibility(std::move(socket), start.peer, start.context);
  if (!ended) {
    log::debug("halvo::server", "oturum kapandı",
               {{"peer", peer_text(start.peer)}, {"error", ended.error().full_text()}});
  }
}

}  // namespace halvo::server
