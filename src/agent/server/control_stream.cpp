#include "agent/server/control_stream.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include "agent/server/upgrade.h"

namespace halvo::server {

bool ControlStream::head_complete() {
  if (head_.find("\r\n\r\n") == std::string::npos) return false;
  remove_server_field(head_);
  head_sent_ = true;
  return true;
}

bool ControlStream::holds_nothing() { return !frame_ahead() && tls_holds_nothing(); }

// Records read from the socket wait in the read side of TLS until they are decrypted, and decrypted
// bytes wait in TLS until they are read.
bool ControlStream::tls_holds_nothing() {
  SSL* ssl = tls_.native_handle();
  return SSL_pending(ssl) == 0 && BIO_pending(SSL_get_rbio(ssl)) == 0;
}

// TLS is asked directly here, on the connection's thread as every other use of it. Only what it
// already holds is taken: it answers "want read" at the first record not yet whole, and the next read
// goes through the stream as ever, which reads the socket then. What else stops it stays in TLS for
// that read to meet again: the phone's close_notify, or a broken record, after which TLS only fails.
// Output it makes meanwhile (the answer to a key update) waits in it for the stream's next write.
std::size_t ControlStream::read_decrypted(void* data, std::size_t size) {
  if (tls_holds_nothing()) return 0;
  SSL* ssl = tls_.native_handle();
  std::size_t total = 0;
  std::size_t got = 0;
  ERR_clear_error();
  while (total < size && SSL_read_ex(ssl, static_cast<char*>(data) + total, size - total, &got) == 1) total += got;
  ERR_clear_error();
  return total;
}

void teardown(boost::beast::role_type role, ControlStream& stream, boost::system::error_code& error) {
  using boost::beast::teardown;
  teardown(role, stream.next_layer(), error);
}

}  // namespace halvo::server
