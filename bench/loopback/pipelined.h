#pragma once
// A phone that never waits for its own writes: after the TLS WebSocket upgrade it writes WebSocket
// frames itself, many per write when it has them, and reads the server's frames on the side. Pings go
// into the same byte stream as the input frames, so a ping queues behind whatever frames went before
// it, as it does on a phone. One thread runs everything of one phone.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace halvo::bench {

struct StreamPlan {
  double frames_per_second = 0;  // 0: as fast as the connection takes them
  // Frames put into one write at most. A phone writes each frame as it has it: one per write.
  std::size_t frames_per_write = 256;
  std::chrono::milliseconds duration{5000};
  // Pings go out at random times, on average this far apart, so that their phase against the
  // frames is random.
  std::chrono::milliseconds ping_interval{10};
  // Whole binary messages, sent in turn; `last` goes after the others at the end.
  std::vector<std::string> frames;
  std::string last;
};

struct StreamResult {
  std::uint64_t frames = 0;
  double sending_seconds = 0;  // how long the phone wrote frames
  double drained_seconds = 0;  // from the first frame until the server had handled the last
  std::vector<double> rtt_us;  // every ping's round trip, in microseconds
  std::string failure;         // empty when the run completed

  double sent_per_second() const { return sending_seconds > 0 ? double(frames) / sending_seconds : 0; }
  double handled_per_second() const { return drained_seconds > 0 ? double(frames) / drained_seconds : 0; }
};

class PipelinedPhone {
 public:
  // Connects to 127.0.0.1:`port` (TLS 1.3, path /v1) and sends `hello` unless it is empty; with
  // `await_reply` it waits for the server's first message. Throws on failure.
  PipelinedPhone(std::uint16_t port, const std::string& hello, bool await_reply);
  ~PipelinedPhone();
  PipelinedPhone(const PipelinedPhone&) = delete;
  PipelinedPhone& operator=(const PipelinedPhone&) = delete;

  StreamResult stream(const StreamPlan& plan);
  // A ping whose answer is no sample, as a phone's sign of life while another phone's run goes on:
  // a server drops a phone that stays silent longer than its idle limit.
  void keep_alive();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The value below which `fraction` of `samples` lie (nearest rank); 0 for no samples.
double percentile(std::vector<double> samples, double fraction);

}  // namespace halvo::bench
