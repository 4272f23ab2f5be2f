#pragma once
// The HTTP client the updater needs: one GET at a time, HTTPS only (redirects included), the body
// handed over in chunks as it arrives so that nothing large is ever held in memory.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace halvo::updater {

struct HttpRequest {
  std::string url;
  std::vector<std::string> headers;   // "Name: value"
  std::chrono::seconds deadline{30};  // for the whole transfer
};

// Receives the response. Returning false from either call aborts the transfer; the receiver keeps
// its own reason, and the client's result is then an error.
class HttpReceiver {
 public:
  virtual ~HttpReceiver() = default;
  // Once, when the final response's status line and headers are in: its status code and reason
  // phrase, and the declared Content-Length.
  virtual bool on_head(long status, std::string_view reason, std::optional<std::uint64_t> length) = 0;
  virtual bool on_body(std::string_view chunk) = 0;
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // The final status (after redirects) once the whole body has been received. Transport failures,
  // time-outs, statuses 400 to 599 and aborts by the receiver are errors.
  virtual core::Result<long> get(const HttpRequest& request, HttpReceiver& receiver) = 0;
};

}  // namespace halvo::updater
