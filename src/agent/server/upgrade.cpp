/*
 * Judges a parsed upgrade request by its request line and headers alone, and edits the text of a
 * response head. The checks keep no state: one tests the handshake's form, the other the path and
 * origin, building the refusal itself.
 */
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

// The colon is part of the prefix so that a longer name such as "Server-Timing" does not match.
constexpr std::string_view kServerPrefix = "server:";

std::string_view request_path(const UpgradeRequest& request) {
  std::string_view target = request.target();
  return target.substr(0, target.find('?'));
}

UpgradeRefusal refusal(const UpgradeRequest& request) {
  UpgradeRefusal response(http::status::forbidden, request.version());
  response.set(http::field::content_type, "text/plain");
  response.body() = std::string(kRefusalBody);
  response.keep_alive(false);
  // Comes after the body is set, since the Content-Length is computed from it.
  response.prepare_payload();
  return response;
}

// The only value of a header that must appear exactly once; nothing when it is missing or repeated.
std::optional<std::string_view> single(const UpgradeRequest& request, http::field field) {
  if (request.count(field) != 1) return std::nullopt;
  return std::string_view(request.find(field)->value());
}

bool names_token(const UpgradeRequest& request, http::field field, std::string_view token) {
  // Beast keeps fields of one name next to each other, so this walks every repeat of the header.
  // Each value is searched as a comma-separated list without regard to case: "keep-alive, Upgrade"
  // names "upgrade".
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
  // A missing or repeated header gives an empty optional, which never equals "13".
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

void remove_server_field(std::string& head) {
  std::size_t end = head.find("\r\n\r\n");
  if (end == std::string::npos) return;
  // `line` is where the line before the one looked at ends; the status line comes first.
  std::size_t line = head.find("\r\n");
  // `end` is where the last field's line ends, so reaching it means every field has been seen; a
  // head without fields starts there.
  while (line < end) {
    const std::size_t start = line + 2;
    const std::size_t next = head.find("\r\n", start);
    const std::string_view field(head.data() + start, next - start);
    if (!boost::beast::iequals(field.substr(0, kServerPrefix.size()), kServerPrefix)) {
      line = next;
      continue;
    }
    // The field goes with its line break and `line` stays put, so the field that moves up is
    // looked at next. With "S", "Server: x" and the empty line, `line` is 1 and `end` 12; erasing
    // 11 characters brings `end` to 1 and the loop stops.
    head.erase(start, next + 2 - start);
    end -= next + 2 - start;
  }
}

}  // namespace halvo::server
