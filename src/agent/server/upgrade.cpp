#include "agent/server/upgrade.h"

#include <string>

#include <boost/beast/http/field.hpp>
#include <boost/beast/http/status.hpp>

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

}  // namespace

std::optional<UpgradeRefusal> accept_control_request(const UpgradeRequest& request) {
  // Field lookup is case-insensitive, so "origin" and "Origin" are the same header.
  if (request_path(request) != kControlPath || request.count(http::field::origin) > 0) return refusal(request);
  return std::nullopt;
}

}  // namespace halvo::server
