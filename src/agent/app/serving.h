#pragma once
// The start-up's phases on the runtime: the TCP listener, the DNS-SD announcement and the control
// server task.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "agent/announce/advertisement.h"
#include "agent/app/startup.h"
#include "agent/server/pairing_prompt.h"
#include "agent/server/runtime.h"
#include "core/error.h"

namespace halvo::app {

// A listening TCP socket on 0.0.0.0:`port`. A port taken by another program fails with the
// operating system's address-in-use error, which the start-up shows as its own sentence.
core::Result<boost::asio::ip::tcp::acceptor> bind_listener(boost::asio::io_context& io, std::uint16_t port);

// The announcement, or nothing when it cannot start: phones can still connect by address, so the
// failure is logged and the agent goes on.
std::optional<announce::Advertisement> start_announcement(const Shared& shared, std::uint16_t port,
                                                          std::unique_ptr<announce::DnsSd> dns_sd);

// Ends the accept loop: the listener closes and the server task ends without an error, so that the
// runtime's shutdown need not wait out its grace for it. Safe from any thread, idempotent.
using StopServer = std::function<void()>;

// Spawns the control server on the runtime; nobody waits for it. It serves until stopped or until
// the runtime stops. `prompt` answers pairing requests (the pairing window, or a refusal when there
// is no interface).
StopServer spawn_control_server(server::Runtime& runtime, boost::asio::ip::tcp::acceptor listener, const Shared& shared,
                                std::shared_ptr<server::PairingPrompt> prompt);

}  // namespace halvo::app
