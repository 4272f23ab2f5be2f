/*
 * Reduces the raw samples of a capture to summaries and stores them, together with the individual
 * frames, as a JSON file. report_text() pulls one column at a time out of the frames, passes it
 * through summarize() and places the result under its own key. write_report() puts that text in a
 * temporary file first and renames it only after a complete write and a successful close.
 */
#include "agent/system/input_timing_report.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>

#include "core/json.h"

namespace halvo::diagnostics {
namespace {

// Only the number printed in the report; the capture's real length is kCaptureWindow, so the two
// have to change together.
constexpr std::uint64_t kCaptureSeconds = 20;
constexpr const char* kNote =
    "Local monotonic timings only; arrivals include finger pauses. No phone-to-Mac one-way latency or "
    "WindowServer delivery latency is measured.";

// floor(sum / n) without a sum that could overflow: each sample contributes its own quotient, and
// the remainders (each below n, so their total stays far below 2^64 for any list we keep) add the rest.
Micros floor_mean(const std::vector<Micros>& samples) {
  // The list must not be empty, since n divides below; summarize() returns early for that case.
  // For 5, 5 and 4 the quotients add up to 3 and the remainders to 5, giving 3 + 5 / 3 = 4, the
  // same as 14 / 3.
  const std::uint64_t n = samples.size();
  std::uint64_t quotients = 0;
  std::uint64_t remainders = 0;
  for (Micros sample : samples) {
    quotients += sample / n;
    remainders += sample % n;
  }
  return quotients + remainders / n;
}

core::Json timing_json(const Timing& timing) {
  core::Json out = core::Json::object();
  out["count"] = timing.count;
  out["mean_us"] = timing.mean_us;
  out["p95_us"] = timing.p95_us;
  out["max_us"] = timing.max_us;
  return out;
}

core::Json frame_json(const Frame& frame) {
  core::Json out = core::Json::object();
  out["at_us"] = frame.at_us;
  out["receive_to_decode_us"] = frame.receive_to_decode_us;
  out["dispatch_us"] = frame.dispatch_us;
  return out;
}

std::vector<Micros> column(const std::vector<Frame>& frames, Micros Frame::*member) {
  std::vector<Micros> out;
  out.reserve(frames.size());
  for (const Frame& frame : frames) out.push_back(frame.*member);
  return out;
}

}  // namespace

Micros micros_between(TimePoint from, TimePoint to) {
  // Micros is unsigned, so a negative difference would turn into a huge value without this test.
  if (to <= from) return 0;
  return static_cast<Micros>(std::chrono::duration_cast<std::chrono::microseconds>(to - from).count());
}

Timing summarize(std::vector<Micros> samples) {
  if (samples.empty()) return Timing{};
  std::sort(samples.begin(), samples.end());
  const std::uint64_t count = samples.size();
  // ceil(count * 0.95) in integers, so no rounding of 0.95 can shift the position.
  const std::uint64_t rank = (count * 95 + 99) / 100;
  // The rank counts from 1, hence the - 1: 20 samples give rank 19 and index 18, and a single
  // sample gives rank 1 and index 0. The maximum is the last element because the list is sorted.
  return Timing{count, floor_mean(samples), samples[rank - 1], samples.back()};
}

std::string report_text(const TraceContents& contents) {
  core::Json frames = core::Json::array();
  for (const Frame& frame : contents.frames) frames.push_back(frame_json(frame));

  core::Json report = core::Json::object();
  report["schema"] = 1;
  report["capture_seconds"] = kCaptureSeconds;
  report["note"] = kNote;
  report["frames"] = std::move(frames);
  report["receive_to_decode"] = timing_json(summarize(column(contents.frames, &Frame::receive_to_decode_us)));
  report["dispatch"] = timing_json(summarize(column(contents.frames, &Frame::dispatch_us)));
  report["relative_pointer_backend"] = timing_json(summarize(contents.backend));
  report["loop_permission_check"] = timing_json(summarize(contents.permission));
  return core::dump_json(report, 2);
}

void write_report(const std::filesystem::path& report, const TraceContents& contents) {
  std::filesystem::path temp = report;
  temp += ".tmp";
  const std::string text = report_text(contents);
  // Close-on-exec, as every descriptor of the agent: a program started meanwhile must not inherit it.
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return;
  // A short write counts as a failure too, so a truncated report is not renamed into place.
  bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  // close() stands on the left of && so that the descriptor is released even when the write
  // failed.
  written = ::close(fd) == 0 && written;
  std::error_code ignored;
  if (!written) {
    std::filesystem::remove(temp, ignored);
    return;
  }
  std::filesystem::rename(temp, report, ignored);
}

}  // namespace halvo::diagnostics
