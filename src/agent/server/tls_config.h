#pragma once
// The TLS side of the control server: one configuration built from the agent's identity when the
// server starts and shared read-only by every connection.

#include <memory>

#include <boost/asio/ssl/context.hpp>

#include "agent/state/app_state.h"
#include "core/error.h"

namespace halvo::server {

using TlsConfig = boost::asio::ssl::context;

// TLS 1.2 and 1.3 with forward-secret, authenticated-encryption suites only; the identity's one
// certificate and PKCS#8 key; no client certificate asked for; no ALPN offered. An error when the
// TLS library does not accept the certificate or key.
core::Result<std::shared_ptr<TlsConfig>> server_config(const state::AppState& state);

}  // namespace halvo::server
