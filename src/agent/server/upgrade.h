#pragma once
// The WebSocket upgrade of a control connection: which requests are accepted, what a refused one
// receives, and the WebSocket limits every control connection runs with.
//
// Beast's accept cannot refuse a valid upgrade from a decorator, so the request is read first,
// judged by accept_control_request, and then either answered with the refusal or handed to the
// WebSocket's accept.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "agent/server/control_socket.h"

namespace halvo::server {

using UpgradeRequest = boost::beast::http::request<boost::beast::http::empty_body>;
using UpgradeRefusal = boost::beast::http::response<boost::beast::http::string_body>;

inline constexpr std::string_view kControlPath = "/v1";
inline constexpr std::string_view kRefusalBody = "Halvo native control only";

// Largest message, and so largest frame, a phone may send.
inline constexpr std::size_t kMaxMessageBytes = 65'536;
inline constexpr std::size_t kWriteBufferBytes = 131'072;

// Whether the request is a WebSocket opening handshake that RFC 6455 allows: HTTP/1.1, method GET, a
// Host, an Upgrade header naming websocket, a Connection header naming Upgrade, exactly one
// Sec-WebSocket-Version of 13 and exactly one Sec-WebSocket-Key that is the Base64 form of 16 bytes.
// A request that fails is not answered at all.
bool valid_websocket_request(const UpgradeRequest& request);

// Nothing when the request may upgrade: its path (the target before any '?') is exactly /v1 and it
// carries no Origin header, which every browser sends, so no web page can open a control
// connection. Otherwise the 403 response to send instead.
std::optional<UpgradeRefusal> accept_control_request(const UpgradeRequest& request);

// Drops every Server field from the head of an HTTP response (up to its empty line), leaving the rest
// byte for byte; the WebSocket layer adds one naming itself to the handshake response. A head without
// its end is left alone.
void remove_server_field(std::string& head);

// The WebSocket settings of a control connection: messages and frames up to kMaxMessageBytes (Beast
// checks every frame header against the message limit, so a larger frame fails on its own), no
// compression, one frame per outgoing message, masked frames required from the phone (Beast's
// server role refuses unmasked ones), no sub-protocol selected, no idle limit (the connection loop
// keeps its own deadlines), and at most 5 seconds for a closing handshake.
void apply_control_settings(ControlSocket& socket);

// Reads the upgrade request on the TLS stream and accepts or refuses it, all within `limit`, request
// parsing included: first the RFC 6455 checks (failing them ends the connection without an answer),
// then accept_control_request. True when the WebSocket is open; the socket then has no deadline of
// its own, and whatever the phone sent right behind the request is the start of its WebSocket
// traffic. Nothing is logged either way.
boost::asio::awaitable<bool> upgrade_control_socket(ControlSocket& socket, std::chrono::steady_clock::duration limit);

}  // namespace halvo::server
