#pragma once
// The transport of one phone connection: a WebSocket over our ControlStream (TLS over TCP), all on the
// Boost.Asio runtime. Shared by the listener (which builds it) and the connection loop (which uses it).

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "agent/server/control_stream.h"

namespace halvo::server {

using ControlSocket = boost::beast::websocket::stream<ControlStream>;
using Endpoint = boost::asio::ip::tcp::endpoint;

}  // namespace halvo::server
