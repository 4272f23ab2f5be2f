#include "agent/server/control_stream.h"

#include "agent/server/upgrade.h"

namespace halvo::server {

bool ControlStream::head_complete() {
  if (head_.find("\r\n\r\n") == std::string::npos) return false;
  remove_server_field(head_);
  head_sent_ = true;
  return true;
}

void teardown(boost::beast::role_type role, ControlStream& stream, boost::system::error_code& error) {
  using boost::beast::teardown;
  teardown(role, stream.next_layer(), error);
}

}  // namespace halvo::server
