#pragma once
// An HTTP client that answers from a table of URLs: a status and a body, or a transport error. It
// counts the requests per URL and hands bodies over in chunks, as a real transfer would.

#include <map>
#include <optional>
#include <string>

#include "agent/updater/http.h"

namespace halvo::fakes {

class ScriptedHttp : public updater::HttpClient {
 public:
  struct Answer {
    long status = 200;
    std::string body;
    std::optional<std::string> error;  // a transport failure instead of a response
  };

  core::Result<long> get(const updater::HttpRequest& request, updater::HttpReceiver& receiver) override {
    ++counts[request.url];
    last_request = request;
    auto it = answers.find(request.url);
    const Answer answer = it == answers.end() ? Answer{404, "", std::nullopt} : it->second;
    if (answer.error) return core::fail(core::ErrorKind::Other, *answer.error);
    if (answer.status >= 400 && answer.status <= 599) {
      return core::fail(core::ErrorKind::Other, "HTTP " + std::to_string(answer.status));
    }
    if (!receiver.on_head(answer.status, "OK", answer.body.size())) {
      return core::fail(core::ErrorKind::Cancelled, "aborted");
    }
    for (std::size_t at = 0; at < answer.body.size(); at += 4096) {
      if (!receiver.on_body(std::string_view(answer.body).substr(at, 4096))) {
        return core::fail(core::ErrorKind::Cancelled, "aborted");
      }
    }
    return answer.status;
  }

  int count(const std::string& url) const {
    auto it = counts.find(url);
    return it == counts.end() ? 0 : it->second;
  }

  std::map<std::string, Answer> answers;
  std::map<std::string, int> counts;
  std::optional<updater::HttpRequest> last_request;
};

}  // namespace halvo::fakes
