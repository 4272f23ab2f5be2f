#include "agent/updater/curl_http.h"

#include <curl/curl.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <utility>

#include "core/version.h"

namespace halvo::updater {
namespace {

// What one transfer keeps between libcurl's callbacks.
struct Transfer {
  CURL* curl = nullptr;
  HttpReceiver* receiver = nullptr;
  std::string reason;  // of the last status line seen (a redirect's, until the final one comes)
  bool head_sent = false;
  bool aborted = false;
  // The stall watch: when the count of received bytes last moved.
  std::chrono::steady_clock::duration stall_limit{};
  curl_off_t received = 0;
  std::chrono::steady_clock::time_point moved = std::chrono::steady_clock::now();
  bool stalled = false;
  const core::CancelToken* cancel = nullptr;

  bool send_head() {
    if (head_sent) return true;
    head_sent = true;
    long status = 0;
    curl_off_t length = -1;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    std::optional<std::uint64_t> declared;
    if (length >= 0) declared = static_cast<std::uint64_t>(length);
    if (!receiver->on_head(status, reason, declared)) aborted = true;
    return !aborted;
  }
};

// "HTTP/1.1 404 Not Found\r\n" -> "Not Found".
std::string reason_of(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  auto first = line.find(' ');
  if (first == std::string_view::npos) return {};
  auto second = line.find(' ', first + 1);
  return second == std::string_view::npos ? std::string() : std::string(line.substr(second + 1));
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) transfer->reason = reason_of(line);
  // A header is a read from the server as much as a body chunk: a redirect chain is not a stall.
  transfer->moved = std::chrono::steady_clock::now();
  return size * count;
}

std::size_t on_write(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  if (!transfer->send_head()) return 0;
  if (!transfer->receiver->on_body(std::string_view(data, size * count))) {
    transfer->aborted = true;
    return 0;
  }
  return size * count;
}

// libcurl calls this at least once a second. Its own low-speed limit averages over several seconds,
// so a burst just before a stall would keep the transfer alive well past the limit; this one counts
// from the last header line or body byte received.
int on_progress(void* user, curl_off_t, curl_off_t now_received, curl_off_t, curl_off_t) {
  auto* transfer = static_cast<Transfer*>(user);
  if (transfer->cancel != nullptr && transfer->cancel->is_cancelled()) return 1;
  const auto now = std::chrono::steady_clock::now();
  if (now_received != transfer->received) {
    transfer->received = now_received;
    transfer->moved = now;
    return 0;
  }
  if (now - transfer->moved < transfer->stall_limit) return 0;
  transfer->stalled = true;
  return 1;
}

// libcurl opens its sockets without close-on-exec; a download running while the agent or WebKit
// starts a program would hand the connection to it.
curl_socket_t open_socket(void*, curlsocktype, curl_sockaddr* address) {
  return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

using Handle = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using Headers = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

void init_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

core::Error transfer_error(CURLcode code, const char* detail, const Transfer& transfer) {
  if (code == CURLE_HTTP_RETURNED_ERROR) {
    long status = 0;
    curl_easy_getinfo(transfer.curl, CURLINFO_RESPONSE_CODE, &status);
    std::string text = "HTTP " + std::to_string(status);
    if (!transfer.reason.empty()) text += " " + transfer.reason;
    return core::Error(core::ErrorKind::Other, std::move(text));
  }
  std::string text = curl_easy_strerror(code);
  if (detail != nullptr && *detail != '\0') text += " (" + std::string(detail) + ")";
  const auto kind = code == CURLE_OPERATION_TIMEDOUT ? core::ErrorKind::Timeout : core::ErrorKind::Other;
  return core::Error(kind, std::move(text));
}

}  // namespace

CurlOptions default_curl_options() {
  CurlOptions options;
  options.user_agent = "Halvo/" + std::string(kVersion);
  const char* ca = std::getenv("HALVO_UPDATE_CA_FILE");
  if (ca != nullptr && *ca != '\0') options.ca_file = std::filesystem::path(ca);
  return options;
}

CurlHttp::CurlHttp(CurlOptions options) : options_(std::move(options)) { init_once(); }

core::Result<long> CurlHttp::get(const HttpRequest& request, HttpReceiver& receiver) {
  Handle handle(curl_easy_init(), &curl_easy_cleanup);
  if (!handle) return core::fail(core::ErrorKind::Other, "HTTP istemcisi oluşturulamadı");
  CURL* curl = handle.get();
  Headers headers(nullptr, &curl_slist_free_all);
  for (const auto& header : request.headers) headers.reset(curl_slist_append(headers.release(), header.c_str()));

  Transfer transfer;
  transfer.curl = curl;
  transfer.receiver = &receiver;
  transfer.stall_limit = options_.stall_limit;
  if (options_.cancel) transfer.cancel = &*options_.cancel;
  char detail[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  // A request for, or a redirect to, any other scheme fails before anything is sent.
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, options_.max_redirects);
  curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, options_.user_agent.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, static_cast<long>(options_.connect_timeout.count()));
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, static_cast<long>(request.deadline.count()));
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &on_progress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, &open_socket);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, detail);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &on_write);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
  if (options_.ca_file) curl_easy_setopt(curl, CURLOPT_CAINFO, options_.ca_file->c_str());

  const CURLcode code = curl_easy_perform(curl);
  if (transfer.aborted) return core::fail(core::ErrorKind::Cancelled, "aktarım alıcı tarafından durduruldu");
  if (transfer.stalled) return core::fail(core::ErrorKind::Timeout, "sunucu veri göndermeyi bıraktı");
  if (code != CURLE_OK) return core::fail(transfer_error(code, detail, transfer));
  // A response without a body never reached the write callback.
  if (!transfer.send_head()) return core::fail(core::ErrorKind::Cancelled, "aktarım alıcı tarafından durduruldu");
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

}  // namespace halvo::updater
