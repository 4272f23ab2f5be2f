#pragma once
// A stand-in for the agent's control endpoint: TLS on 127.0.0.1 with a throwaway self-signed
// certificate, the agent's upgrade rule (path /v1, no Origin, otherwise 403 with its body), then a
// script that answers each binary message. One connection at a time, on a thread of its own.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace halvo::phone::testing {

struct Reply {
  std::vector<std::string> messages;  // binary messages to send, in order
  bool drop = false;                  // then drop the connection without a close frame
};

// Gets each binary message the client sent; heartbeats included.
using Script = std::function<Reply(const std::string& incoming)>;

Reply echo(const std::string& incoming);

class TestServer {
 public:
  explicit TestServer(Script script);
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  std::uint16_t port() const { return port_; }
  // SHA-256 of the certificate's DER, lower-case hex.
  const std::string& fingerprint() const { return fingerprint_; }
  // Every binary message received so far.
  std::vector<std::string> received() const;

 private:
  struct State;
  void serve();

  std::unique_ptr<State> state_;
  Script script_;
  std::uint16_t port_ = 0;
  std::string fingerprint_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connection_fd_{-1};
  mutable std::mutex mutex_;
  std::vector<std::string> received_;
  std::thread thread_;
};

}  // namespace halvo::phone::testing
