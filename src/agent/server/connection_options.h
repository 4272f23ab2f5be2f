#pragma once
// The time limits of a phone connection. The product always runs with the defaults; tests shorten
// them so that a time-out can be seen without waiting for it.

#include <chrono>
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "agent/server/control_socket.h"
#include "agent/server/server_context.h"
#include "agent/session/session_machine.h"
#include "core/error.h"

namespace halvo::server {

struct ConnectionOptions {
  std::chrono::milliseconds authentication{8000};  // from the start, to claim a session or start pairing
  std::chrono::milliseconds idle{8000};            // since the last thing that arrived from the phone
  std::chrono::milliseconds heartbeat{2000};
  std::chrono::milliseconds tick{1000};                        // how often the permission and update state are read
  std::chrono::milliseconds send{2000};                        // room in the outgoing queue
  std::chrono::milliseconds write{2000};                       // one WebSocket write
  std::chrono::milliseconds drain{500};                        // what is still queued when the connection ends
  std::chrono::milliseconds pairing{session::kPairingWindow};  // a pairing code is valid
};

// connection_with_accessibility with the given limits.
boost::asio::awaitable<core::Result<void>> connection_with_options(ControlSocket socket, Endpoint peer,
                                                                   std::shared_ptr<const ServerContext> context,
                                                                   ConnectionOptions options);

}  // namespace halvo::server
