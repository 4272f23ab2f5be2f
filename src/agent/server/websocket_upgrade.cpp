// The network half of the upgrade: reading the request and answering it on the TLS stream.

#include <boost/asio/experimental/as_tuple.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/write.hpp>

#include "agent/server/upgrade.h"

namespace halvo::server {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;

namespace {

// An upgrade request is a few hundred bytes; anything near this is not a phone.
constexpr std::size_t kRequestBytesMax = 16 * 1024;

// How long a closing handshake may wait for the phone. Beast's failed read sends a close frame and
// then waits for the peer's TLS close; without a limit a silent peer would hold that read, and the
// connection's permit, for as long as it keeps the TCP connection open.
constexpr std::chrono::seconds kCloseLimit{5};

}  // namespace

void apply_control_settings(ControlSocket& socket) {
  socket.read_message_max(kMaxMessageBytes);
  socket.write_buffer_bytes(kWriteBufferBytes);
  socket.auto_fragment(false);
  websocket::permessage_deflate deflate;
  deflate.server_enable = false;
  deflate.client_enable = false;
  socket.set_option(deflate);
  websocket::stream_base::timeout timeouts{};
  timeouts.handshake_timeout = kCloseLimit;
  timeouts.idle_timeout = websocket::stream_base::none();  // the connection loop keeps its own deadlines
  timeouts.keep_alive_pings = false;
  socket.set_option(timeouts);
}

asio::awaitable<bool> upgrade_control_socket(ControlSocket& socket, std::chrono::steady_clock::duration limit) {
  auto& tcp = beast::get_lowest_layer(socket);
  tcp.expires_after(limit);

  // The request is read straight from TLS, together with whatever arrived behind it in the same reads
  // (a phone may send its first message without waiting for the answer): that becomes the start of
  // the message stream, read through the frame scanner like all that follows.
  ControlStream& stream = socket.next_layer();
  std::string received;
  auto [read_error, header_bytes] =
      co_await asio::async_read_until(stream.next_layer(), asio::dynamic_buffer(received, kRequestBytesMax), "\r\n\r\n",
                                      asio::experimental::as_tuple(asio::use_awaitable));
  if (read_error) co_return false;
  http::request_parser<http::empty_body> parser;
  parser.eager(true);
  beast::error_code parse_error;
  parser.put(asio::buffer(received.data(), header_bytes), parse_error);
  // A body, or anything but one complete request head, is no opening handshake.
  if (parse_error || !parser.is_done()) co_return false;
  const UpgradeRequest& request = parser.get();
  if (!valid_websocket_request(request)) co_return false;

  if (auto refused = accept_control_request(request)) {
    co_await http::async_write(stream.next_layer(), *refused, asio::experimental::as_tuple(asio::use_awaitable));
    co_return false;
  }
  apply_control_settings(socket);
  stream.begin_frames(received.substr(header_bytes));
  received.resize(header_bytes);
  auto [accept_error] =
      co_await socket.async_accept(asio::buffer(received), asio::experimental::as_tuple(asio::use_awaitable));
  if (accept_error) co_return false;
  // From here on the connection loop owns every deadline.
  tcp.expires_never();
  co_return true;
}

}  // namespace halvo::server
