#include "loopback/load.h"

#include <algorithm>
#include <cmath>
#include <thread>

namespace halvo::bench {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::milliseconds kPongLimit{2000};

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// One pointer delta, the frame a phone's trackpad sends for each touch move.
v1::Envelope frame(phone::Client& client) { return client.messages().move(2.5F, -1.0F); }

}  // namespace

LoadResult stream(phone::Client& client, const LoadPlan& plan) {
  LoadResult result;
  const bool paced = plan.frames_per_second > 0;
  const auto period = paced ? std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(1)) /
                                  plan.frames_per_second
                            : Clock::duration::zero();
  const Clock::time_point start = Clock::now();
  const Clock::time_point end = start + plan.duration;
  Clock::time_point next_frame = start;
  Clock::time_point next_ping = start + plan.ping_interval;
  for (Clock::time_point now = start; now < end; now = Clock::now()) {
    if (now >= next_ping) {
      auto answered = client.round_trip(kPongLimit);
      if (!answered) {
        result.failure = "ping: " + answered.error().full_text();
        return result;
      }
      result.rtt_us.push_back(micros(Clock::now() - now));
      next_ping += plan.ping_interval;
      continue;
    }
    if (!paced || now >= next_frame) {
      if (auto sent = client.send(frame(client)); !sent) {
        result.failure = "frame: " + sent.error().full_text();
        return result;
      }
      ++result.frames;
      next_frame += period;
      // A client that fell far behind (a slow pong) resumes the rate instead of bursting to catch up.
      if (paced && next_frame + std::chrono::milliseconds(5) < now) next_frame = now;
      continue;
    }
    std::this_thread::sleep_until(std::min(next_frame, next_ping));
  }
  // The server handles a connection's messages in order: once this pong is back, so is every frame.
  if (auto drained = client.round_trip(std::chrono::seconds(30)); !drained) {
    result.failure = "drain: " + drained.error().full_text();
  }
  result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return result;
}

double percentile(std::vector<double> samples, double fraction) {
  if (samples.empty()) return 0;
  std::sort(samples.begin(), samples.end());
  const auto rank = static_cast<std::size_t>(std::ceil(fraction * static_cast<double>(samples.size())));
  return samples[std::clamp<std::size_t>(rank, 1, samples.size()) - 1];
}

}  // namespace halvo::bench
