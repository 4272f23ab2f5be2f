#pragma once
// The loop of one upgraded phone connection: it owns the connection's session machine, carries out
// its steps, sends the agent's own traffic and ends the connection with a recorded reason.

#include <memory>

#include <boost/asio/awaitable.hpp>

#include "agent/server/control_socket.h"
#include "agent/server/server_context.h"
#include "core/error.h"

namespace halvo::server {

// Runs until the connection ends. An error is what the listener logs at debug level ("oturum
// kapandı"); an orderly end of any reason is success.
boost::asio::awaitable<core::Result<void>> connection_with_accessibility(ControlSocket socket, Endpoint peer,
                                                                         std::shared_ptr<const ServerContext> context);

}  // namespace halvo::server
