#include "agent/server/control_stream.h"

#include <openssl/bio.h>
#include <openssl/ssl.h>

#include "agent/server/upgrade.h"

namespace halvo::server {

bool ControlStream::head_complete() {
  if (head_.find("\r\n\r\n") == std::string::npos) return false;
  remove_server_field(head_);
  head_sent_ = true;
  return true;
}

bool ControlStream::holds_nothing() {
  if (frame_ahead()) return false;
  // Records read from the socket wait in the read side of TLS until they are decrypted, and
  // decrypted bytes wait in TLS until they are read.
  SSL* ssl = tls_.native_handle();
  return SSL_pending(ssl) == 0 && BIO_pending(SSL_get_rbio(ssl)) == 0;
}

void teardown(boost::beast::role_type role, ControlStream& stream, boost::system::error_code& error) {
  using boost::beast::teardown;
  teardown(role, stream.next_layer(), error);
}

}  // namespace halvo::server
