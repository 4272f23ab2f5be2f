#include "input/linux/pulse_volume.h"

#include <pulse/context.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>
#include <pulse/operation.h>
#include <pulse/volume.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <functional>
#include <string>

namespace halvo::input {
namespace {

using SteadyClock = std::chrono::steady_clock;

// The server resolves this name to whatever sink is the default at the time of the request.
constexpr const char* kDefaultSink = "@DEFAULT_SINK@";

// One short-lived client connection whose every wait ends at a fixed deadline. Driving the plain
// main loop by hand (prepare with the time left, poll, dispatch) keeps each wait bounded without a
// thread of libpulse's own.
class Connection {
 public:
  explicit Connection(SteadyClock::time_point deadline) : deadline_(deadline), loop_(pa_mainloop_new()) {
    if (loop_ != nullptr) context_ = pa_context_new(pa_mainloop_get_api(loop_), "Halvo");
  }
  ~Connection() {
    if (context_ != nullptr) {
      pa_context_disconnect(context_);
      pa_context_unref(context_);
    }
    if (loop_ != nullptr) pa_mainloop_free(loop_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  pa_context* context() const { return context_; }

  // Connects to the user's daemon without ever spawning one; true once the connection is ready.
  bool connect() {
    if (context_ == nullptr) return false;
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return false;
    run_until([this] { return !PA_CONTEXT_IS_GOOD(pa_context_get_state(context_)) || ready(); });
    return ready();
  }

  // Waits for `operation` to complete and releases it; false when it could not be issued or the
  // deadline came first (the operation is then cancelled, so its callback never runs later).
  bool finish(pa_operation* operation) {
    if (operation == nullptr) return false;
    run_until([operation] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; });
    const bool done = pa_operation_get_state(operation) == PA_OPERATION_DONE;
    if (!done) pa_operation_cancel(operation);
    pa_operation_unref(operation);
    return done;
  }

 private:
  bool ready() const { return pa_context_get_state(context_) == PA_CONTEXT_READY; }

  void run_until(const std::function<bool()>& done) {
    while (!done()) {
      const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline_ - SteadyClock::now());
      if (left.count() <= 0) return;
      const int wait_us = static_cast<int>(std::min<long long>(left.count(), INT_MAX));
      if (pa_mainloop_prepare(loop_, wait_us) < 0 || pa_mainloop_poll(loop_) < 0 ||
          pa_mainloop_dispatch(loop_) < 0) {
        return;
      }
    }
  }

  SteadyClock::time_point deadline_;
  pa_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
};

struct Sink {
  bool found = false;
  std::string name;
  pa_cvolume volume{};
  bool muted = false;
};

void on_sink(pa_context*, const pa_sink_info* info, int eol, void* user) {
  if (eol != 0 || info == nullptr) return;
  auto* sink = static_cast<Sink*>(user);
  sink->found = true;
  sink->name = info->name;
  sink->volume = info->volume;
  sink->muted = info->mute != 0;
}

void on_success(pa_context*, int success, void* user) { *static_cast<bool*>(user) = success != 0; }

Sink default_sink(Connection& connection) {
  Sink sink;
  const bool done =
      connection.finish(pa_context_get_sink_info_by_name(connection.context(), kDefaultSink, on_sink, &sink));
  if (!done || !pa_cvolume_valid(&sink.volume)) return Sink{};
  return sink;
}

// PulseAudio's linear percentage, 100 % = PA_VOLUME_NORM, is the scale its own sliders show, so a
// level of 0.3 appears as 30 % on the desktop too.
float level_of(pa_volume_t volume) {
  return static_cast<float>(static_cast<double>(volume) / static_cast<double>(PA_VOLUME_NORM));
}

pa_volume_t volume_of(float level) {
  return static_cast<pa_volume_t>(std::lround(static_cast<double>(level) * PA_VOLUME_NORM));
}

// The loudest channel is the sink's level; scaling all channels to a new loudest one keeps the
// user's balance between them.
pa_cvolume scaled(pa_cvolume volume, pa_volume_t loudest) {
  if (pa_cvolume_max(&volume) == PA_VOLUME_MUTED) {
    pa_cvolume_set(&volume, volume.channels, loudest);
  } else {
    pa_cvolume_scale(&volume, loudest);
  }
  return volume;
}

}  // namespace

PulseVolume::PulseVolume(std::chrono::milliseconds timeout) : timeout_(timeout) {}

std::optional<float> PulseVolume::master_volume() {
  Connection connection(SteadyClock::now() + timeout_);
  if (!connection.connect()) return std::nullopt;
  const Sink sink = default_sink(connection);
  if (!sink.found) return std::nullopt;
  if (sink.muted) return 0.0f;
  const float level = level_of(pa_cvolume_max(&sink.volume));
  if (!std::isfinite(level)) return std::nullopt;
  return std::clamp(level, 0.0f, 1.0f);
}

bool PulseVolume::set_master_volume(float level) {
  if (!std::isfinite(level)) return false;
  Connection connection(SteadyClock::now() + timeout_);
  if (!connection.connect()) return false;
  const Sink sink = default_sink(connection);
  if (!sink.found) return false;

  const pa_cvolume volume = scaled(sink.volume, volume_of(std::clamp(level, 0.0f, 1.0f)));
  bool set = false;
  pa_context* context = connection.context();
  if (!connection.finish(pa_context_set_sink_volume_by_name(context, sink.name.c_str(), &volume, on_success, &set)) ||
      !set) {
    return false;
  }
  // Unmuting is best effort: the level is already in place, and a sink that stays muted simply
  // keeps reporting 0.
  bool unmuted = false;
  (void)connection.finish(pa_context_set_sink_mute_by_name(context, sink.name.c_str(), 0, on_success, &unmuted));
  return true;
}

}  // namespace halvo::input
