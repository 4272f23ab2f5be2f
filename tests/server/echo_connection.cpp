// Stands in for the connection loop in the listener's tests: echoes every message back, in the same
// mode, until reading fails, and reports that failure as the loop's error, so that the tests see
// exactly what the WebSocket layer delivers and when it gives up.

#include <boost/asio/experimental/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include "agent/server/connection.h"

namespace halvo::server {

namespace asio = boost::asio;

asio::awaitable<core::Result<void>> connection_with_accessibility(ControlSocket socket, Endpoint,
                                                                  std::shared_ptr<const ServerContext>) {
  boost::beast::flat_buffer buffer;
  for (;;) {
    auto [read_error, read] = co_await socket.async_read(buffer, asio::experimental::as_tuple(asio::use_awaitable));
    if (read_error) co_return core::fail(core::ErrorKind::Io, read_error.message());
    socket.binary(!socket.next_layer().pop_was_text());
    auto [write_error, written] =
        co_await socket.async_write(buffer.data(), asio::experimental::as_tuple(asio::use_awaitable));
    if (write_error) co_return core::fail(core::ErrorKind::Io, write_error.message());
    buffer.consume(buffer.size());
  }
}

}  // namespace halvo::server
