#pragma once
// The stream under a control connection's WebSocket layer: TLS over TCP, with two changes on the way.
// - The first thing written is the handshake response; it goes out without a Server field, which
//   would tell every peer on the network what the server is built on. Everything else of it is kept.
//   A response decorator cannot do this: Beast runs the decorators first and then adds its own
//   Server field whenever none is set, so a decorator can only change the field's text, never drop it.
// - What the phone sends passes a ClientFrameScanner, so that text frames reach the WebSocket layer
//   as binary ones (it would close the connection over a text frame that is not UTF-8); the
//   connection learns from pop_was_text() which messages were text and ignores them.
// Bytes are scanned where the WebSocket layer reads them into; nothing is copied or allocated per read.
// A read hands on every record TLS holds whole, not just the first: a phone that sends faster than
// the connection takes its frames leaves many small records behind each read of the socket, and each
// further read of TLS would be another pass through the io_context.

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/compose.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/basic_stream.hpp>
#include <boost/beast/core/rate_policy.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

#include "agent/server/client_frames.h"

namespace halvo::server {

// Every connection runs on a context's own executor, and that context has one thread: the reader, the
// loop, the writer and the timers of a connection then take turns without a strand, whose locks and
// shared counts cost more per message than the rest of the hand-off. Its socket and the streams over
// it name that type: an operation on them then copies a pointer, not a polymorphic executor that has
// to be queried and converted on every step of every read and write.
using ConnectionExecutor = boost::asio::io_context::executor_type;
using ConnectionSocket = boost::asio::basic_stream_socket<boost::asio::ip::tcp, ConnectionExecutor>;
using TcpStream =
    boost::beast::basic_stream<boost::asio::ip::tcp, ConnectionExecutor, boost::beast::unlimited_rate_policy>;
using TlsStream = boost::beast::ssl_stream<TcpStream>;

class ControlStream {
 public:
  using executor_type = TlsStream::executor_type;
  using next_layer_type = TlsStream;

  // Builds the TLS stream from the same arguments.
  template <class... Args>
  requires std::constructible_from<TlsStream, Args...>
  explicit ControlStream(Args&&... args) : tls_(std::forward<Args>(args)...) {}
  ControlStream(ControlStream&&) = default;

  executor_type get_executor() noexcept { return tls_.get_executor(); }
  TlsStream& next_layer() noexcept { return tls_; }
  const TlsStream& next_layer() const noexcept { return tls_; }

  template <class Token>
  auto async_handshake(boost::asio::ssl::stream_base::handshake_type type, Token&& token) {
    return tls_.async_handshake(type, std::forward<Token>(token));
  }

  // From here on the phone sends frames, and they are scanned. `early` is what it sent behind its
  // upgrade request, read before the WebSocket layer took over; the first reads return it. Until then
  // reads pass unchanged (the upgrade request is no frame).
  void begin_frames(std::string early) {
    early_ = std::move(early);
    early_taken_ = 0;
    scanning_ = true;
  }

  // Whether the oldest data message the WebSocket layer has not yet handed on came as text; its mark
  // is dropped. Call once for every message read.
  bool pop_was_text() { return scanner_.take_was_text(); }

  // Whether everything the phone has sent so far, up to the socket, has been handed on: no frame
  // ahead (below) and no bytes held by TLS. The socket's own buffer is not asked.
  bool holds_nothing();
  // Whether the WebSocket layer already holds the start of a data message the reader has not taken,
  // or a control frame it has not yet handled. It handles both on the connection's thread.
  bool frame_ahead() const { return scanner_.pending() > 0 || scanner_.controls_ahead() > 0; }
  // Called from the WebSocket layer's control callback: it has handled one control frame.
  void control_handled() { scanner_.control_handled(); }

  template <class MutableBuffers, class Token>
  auto async_read_some(const MutableBuffers& buffers, Token&& token) {
    return boost::asio::async_compose<Token, void(boost::system::error_code, std::size_t)>(
        ReadOp<MutableBuffers>{*this, buffers}, token, tls_);
  }

  template <class ConstBuffers, class Token>
  auto async_write_some(const ConstBuffers& buffers, Token&& token) {
    return boost::asio::async_compose<Token, void(boost::system::error_code, std::size_t)>(
        WriteOp<ConstBuffers>{*this, buffers}, token, tls_);
  }

 private:
  template <class MutableBuffers>
  struct ReadOp;
  template <class ConstBuffers>
  struct WriteOp;

  // Copies early bytes into `buffers`; how many.
  template <class MutableBuffers>
  std::size_t take_early(const MutableBuffers& buffers);
  // Decrypts into `buffers`, behind the first `filled` bytes, what TLS holds without reading the
  // socket; how many bytes.
  template <class MutableBuffers>
  std::size_t take_decrypted(const MutableBuffers& buffers, std::size_t filled);
  std::size_t read_decrypted(void* data, std::size_t size);
  // Whether TLS holds no bytes of the phone's, decrypted or not.
  bool tls_holds_nothing();
  // Scans the first `size` bytes of `buffers`; false when the stream must fail.
  template <class MutableBuffers>
  bool scan(const MutableBuffers& buffers, std::size_t size);
  // Keeps the bytes of the handshake response; true once its head is complete and ready to go out.
  template <class ConstBuffers>
  bool keep_head(const ConstBuffers& buffers);
  bool head_complete();

  TlsStream tls_;
  ClientFrameScanner scanner_;
  bool scanning_ = false;
  std::string early_;
  std::size_t early_taken_ = 0;
  bool head_sent_ = false;
  std::string head_;
};

template <class MutableBuffers>
struct ControlStream::ReadOp {
  enum class Step { Start, Early, Read };
  ControlStream& stream;
  MutableBuffers buffers;
  Step step = Step::Start;
  std::size_t early = 0;

  template <class Self>
  void operator()(Self& self, boost::system::error_code error = {}, std::size_t size = 0) {
    switch (step) {
      case Step::Start:
        early = stream.take_early(buffers);
        if (early > 0) {
          step = Step::Early;
          boost::asio::post(stream.get_executor(), std::move(self));
          return;
        }
        step = Step::Read;
        stream.tls_.async_read_some(buffers, std::move(self));
        return;
      case Step::Early: size = early; break;
      case Step::Read:
        if (!error && size > 0) size += stream.take_decrypted(buffers, size);
        break;
    }
    if (size > 0 && stream.scanning_ && !stream.scan(buffers, size)) {
      error = boost::asio::error::message_size;
      size = 0;
    }
    self.complete(error, size);
  }
};

template <class ConstBuffers>
struct ControlStream::WriteOp {
  enum class Step { Start, Held, Head, Plain };
  ControlStream& stream;
  ConstBuffers buffers;
  Step step = Step::Start;
  std::size_t given = 0;

  template <class Self>
  void operator()(Self& self, boost::system::error_code error = {}, std::size_t size = 0) {
    switch (step) {
      case Step::Start:
        if (stream.head_sent_) {
          step = Step::Plain;
          stream.tls_.async_write_some(buffers, std::move(self));
          return;
        }
        given = boost::asio::buffer_size(buffers);
        if (stream.keep_head(buffers)) {
          step = Step::Head;
          boost::asio::async_write(stream.tls_, boost::asio::buffer(stream.head_), std::move(self));
        } else {
          step = Step::Held;
          boost::asio::post(stream.get_executor(), std::move(self));
        }
        return;
      case Step::Head:
        stream.head_ = std::string();
        size = error ? 0 : given;
        break;
      case Step::Held: size = given; break;
      case Step::Plain: break;
    }
    self.complete(error, size);
  }
};

template <class MutableBuffers>
std::size_t ControlStream::take_early(const MutableBuffers& buffers) {
  if (early_taken_ == early_.size()) return 0;
  const std::size_t copied = boost::asio::buffer_copy(buffers, boost::asio::buffer(early_.data() + early_taken_,
                                                                                   early_.size() - early_taken_));
  early_taken_ += copied;
  if (early_taken_ == early_.size()) {
    early_ = std::string();
    early_taken_ = 0;
  }
  return copied;
}

template <class MutableBuffers>
std::size_t ControlStream::take_decrypted(const MutableBuffers& buffers, std::size_t filled) {
  std::size_t added = 0;
  for (auto it = boost::asio::buffer_sequence_begin(buffers); it != boost::asio::buffer_sequence_end(buffers); ++it) {
    boost::asio::mutable_buffer buffer = *it;
    if (filled >= buffer.size()) {
      filled -= buffer.size();
      continue;
    }
    buffer += filled;
    filled = 0;
    const std::size_t taken = read_decrypted(buffer.data(), buffer.size());
    added += taken;
    if (taken < buffer.size()) break;
  }
  return added;
}

template <class MutableBuffers>
bool ControlStream::scan(const MutableBuffers& buffers, std::size_t size) {
  for (auto it = boost::asio::buffer_sequence_begin(buffers); size > 0; ++it) {
    const boost::asio::mutable_buffer buffer = *it;
    const std::size_t here = std::min(size, buffer.size());
    if (!scanner_.scan({static_cast<unsigned char*>(buffer.data()), here})) return false;
    size -= here;
  }
  return true;
}

template <class ConstBuffers>
bool ControlStream::keep_head(const ConstBuffers& buffers) {
  for (auto it = boost::asio::buffer_sequence_begin(buffers); it != boost::asio::buffer_sequence_end(buffers); ++it) {
    const boost::asio::const_buffer buffer = *it;
    head_.append(static_cast<const char*>(buffer.data()), buffer.size());
  }
  return head_complete();
}

// The WebSocket layer closes through these (found by argument-dependent lookup): TLS's own teardown.
void teardown(boost::beast::role_type role, ControlStream& stream, boost::system::error_code& error);

template <class TeardownHandler>
void async_teardown(boost::beast::role_type role, ControlStream& stream, TeardownHandler&& handler) {
  using boost::beast::async_teardown;
  async_teardown(role, stream.next_layer(), std::forward<TeardownHandler>(handler));
}

}  // namespace halvo::server
