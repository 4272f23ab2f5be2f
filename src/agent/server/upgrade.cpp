#include "agent/server/upgrade.h"

#include <string>

#include <boost/beast/core/string.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/http/rfc7230.hpp>
#include <boost/beast/http/status.hpp>

#include "core/encoding.h"

namespace halvo::server {

namespace http = boost::beast::http;

namespace {

std::string_view request_path(const UpgradeRequest& request) {
  std::string_view target = request.target();
  return target.substr(0, target.find('?'));
}

UpgradeRefusal refusal(const UpgradeRequest& request) {
  UpgradeRefusal response(http::status::forbidden, request.version());
  response.set(http::field::content_type, "text/plain");
  response.body() = std::string(kRefusalBody);
  response.keep_alive(false);
  response.prepare_payload();
  return response;
}

// The only value of a header that must appear exactly once; nothing when it is missing or repeated.
std::optional<std::string_view> single(const UpgradeRequest& request, http::field field) {
  if (request.count(field) != 1) return std::nullopt;
  return std::string_view(request.find(field)->value());
}

bool names_token(const UpgradeRequest& request, http::field field, std::string_view token) {
  for (auto it = request.find(field); it != request.end() && it->name() == field; ++it) {
    if (http::token_list(it->value()).exists(token)) return true;
  }
  return false;
}

}  // namespace

bool valid_websocket_request(const UpgradeRequest& request) {
  if (request.version() != 11 || request.method() != http::verb::get) return false;
  if (!names_token(request, http::field::upgrade, "websocket")) return false;
  if (!names_token(request, http::field::connection, "upgrade")) return false;
  if (single(request, http::field::sec_websocket_version) != std::optional<std::string_view>("13")) return false;
  auto key = single(request, http::field::sec_websocket_key);
  if (!key) return false;
  auto nonce = core::base64_decode(*key);
  if (!nonce || nonce->size() != 16) return false;
  return single(request, http::field::host).has_value();
}

std::optional<UpgradeRefusal> accept_control_request(const UpgradeRequest& request) {
  // Field lookup is case-insensitive, so "origin" and "Origin" are the same header.
  if (request_path(request) != kControlPath || request.count(http::field::origin) > 0) return refusal(request);
  return std::nullopt;
}

}  // namespace halvo::server
