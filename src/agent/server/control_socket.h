#pragma once
// The transport of one phone connection: a WebSocket over TLS over TCP, all on the Boost.Asio runtime.
// Shared by the listener (which builds it) and the connection loop (which uses it).

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket/stream.hpp>

namespace halvo::server {

using TlsStream = boost::beast::ssl_stream<boost::beast::tcp_stream>;
using ControlSocket = boost::beast::websocket::stream<TlsStream>;
using Endpoint = boost::asio::ip::tcp::endpoint;

}  // namespace halvo::server
