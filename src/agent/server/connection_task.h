#pragma once
// The task of one admitted connection, from the accepted socket to the end of its connection loop.

#include <memory>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "agent/server/connection_permits.h"
#include "agent/server/control_socket.h"
#include "agent/server/listener.h"
#include "agent/server/server_context.h"
#include "agent/server/tls_config.h"

namespace halvo::server {

struct ConnectionStart {
  ConnectionSocket socket;  // its executor is the connection's own context
  Endpoint peer;
  ConnectionPermits::Permit permit;  // held until the task ends, however it ends
  std::shared_ptr<TlsConfig> tls;
  std::shared_ptr<const ServerContext> context;
  ServerLimits limits;
};

// TLS within limits.handshake of the start, the upgrade within limits.upgrade after that, then the
// connection loop. A failed handshake or upgrade ends the task silently; an error of the loop is
// logged at debug level as "oturum kapandı".
boost::asio::awaitable<void> run_connection(ConnectionStart start);

}  // namespace halvo::server
