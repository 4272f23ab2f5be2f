#pragma once
// The HTTP client on libcurl: a new easy handle for every request, HTTPS for the request and every
// redirect, and time limits that end a stalled transfer long before its overall deadline.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "agent/updater/http.h"
#include "core/cancel.h"

namespace halvo::updater {

struct CurlOptions {
  std::string user_agent;                        // "Halvo/" and the running version
  std::optional<std::filesystem::path> ca_file;  // PEM file of CAs trusted instead of the system's
  std::chrono::seconds connect_timeout{15};
  std::chrono::seconds stall_limit{30};  // no byte for this long ends the transfer
  long max_redirects = 10;
  // Once cancelled, a transfer in progress ends within a second (the agent is shutting down).
  std::optional<core::CancelToken> cancel;
};

// The options of this program: its user agent, and the CA file named by HALVO_UPDATE_CA_FILE.
CurlOptions default_curl_options();

class CurlHttp : public HttpClient {
 public:
  explicit CurlHttp(CurlOptions options);
  core::Result<long> get(const HttpRequest& request, HttpReceiver& receiver) override;

 private:
  CurlOptions options_;
};

}  // namespace halvo::updater
