#include "input/linux/pulse_volume.h"

#include <pulse/context.h>
#include <pulse/introspect.h>
#include <pulse/operation.h>
#include <pulse/thread-mainloop.h>
#include <pulse/volume.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace halvo::input {
namespace {

using SteadyClock = std::chrono::steady_clock;

// The server resolves this name to whatever sink is the default at the time of the request.
constexpr const char* kDefaultSink = "@DEFAULT_SINK@";

// Waits for libpulse's callbacks, which run on the main loop's thread, with a deadline of our own:
// pa_threaded_mainloop_wait has none.
class Signal {
 public:
  void notify() {
    {
      std::lock_guard lock(mutex_);
      ++count_;
    }
    changed_.notify_all();
  }
  // Waits until notify() has been called after `seen`, or `deadline`; returns the count seen.
  std::uint64_t wait(std::uint64_t seen, SteadyClock::time_point deadline) {
    std::unique_lock lock(mutex_);
    changed_.wait_until(lock, deadline, [&] { return count_ != seen; });
    return count_;
  }
  std::uint64_t count() {
    std::lock_guard lock(mutex_);
    return count_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t count_ = 0;
};

// Holds the main loop's lock, under which the context and operations may be touched.
class LoopLock {
 public:
  explicit LoopLock(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
  ~LoopLock() { pa_threaded_mainloop_unlock(loop_); }
  LoopLock(const LoopLock&) = delete;
  LoopLock& operator=(const LoopLock&) = delete;

 private:
  pa_threaded_mainloop* loop_;
};

}  // namespace

// The main loop's thread and the one context; a context that failed (the daemon went away) is
// replaced at the next call.
struct PulseLink {
  pa_threaded_mainloop* loop = nullptr;
  pa_context* context = nullptr;
  Signal signal;

  PulseLink() {
    loop = pa_threaded_mainloop_new();
    if (loop != nullptr && pa_threaded_mainloop_start(loop) < 0) {
      pa_threaded_mainloop_free(loop);
      loop = nullptr;
    }
  }
  ~PulseLink() {
    if (loop == nullptr) return;
    {
      LoopLock lock(loop);
      drop_context();
    }
    pa_threaded_mainloop_stop(loop);
    pa_threaded_mainloop_free(loop);
  }

  // Under the loop lock.
  void drop_context() {
    if (context == nullptr) return;
    pa_context_set_state_callback(context, nullptr, nullptr);
    pa_context_disconnect(context);
    pa_context_unref(context);
    context = nullptr;
  }

  static void on_state(pa_context*, void* user) { static_cast<Signal*>(user)->notify(); }

  // Under the loop lock: the context's state, starting a connection when there is none.
  pa_context_state_t start_connecting() {
    if (context != nullptr && !PA_CONTEXT_IS_GOOD(pa_context_get_state(context))) drop_context();
    if (context == nullptr) {
      context = pa_context_new(pa_threaded_mainloop_get_api(loop), "Halvo");
      if (context == nullptr) return PA_CONTEXT_FAILED;
      pa_context_set_state_callback(context, &PulseLink::on_state, &signal);
      // Never spawns a daemon of its own.
      if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        drop_context();
        return PA_CONTEXT_FAILED;
      }
    }
    return pa_context_get_state(context);
  }

  // A ready context by `deadline`, or nothing.
  bool connect(SteadyClock::time_point deadline) {
    if (loop == nullptr) return false;
    for (;;) {
      const std::uint64_t seen = signal.count();
      pa_context_state_t state;
      {
        LoopLock lock(loop);
        state = start_connecting();
      }
      if (state == PA_CONTEXT_READY) return true;
      if (!PA_CONTEXT_IS_GOOD(state) || SteadyClock::now() >= deadline) return false;
      signal.wait(seen, deadline);
    }
  }

  // Issues `start` (which returns the operation) under the loop lock and waits for it by `deadline`;
  // false when it could not be issued or the deadline came first (the operation is then cancelled,
  // so its callback never runs later).
  template <class Start>
  bool finish(Start&& start, SteadyClock::time_point deadline) {
    pa_operation* operation = nullptr;
    {
      LoopLock lock(loop);
      operation = start(context);
      if (operation == nullptr) return false;
    }
    for (;;) {
      const std::uint64_t seen = signal.count();
      {
        LoopLock lock(loop);
        const pa_operation_state_t state = pa_operation_get_state(operation);
        if (state != PA_OPERATION_RUNNING || SteadyClock::now() >= deadline) {
          if (state == PA_OPERATION_RUNNING) pa_operation_cancel(operation);
          pa_operation_unref(operation);
          return state == PA_OPERATION_DONE;
        }
      }
      signal.wait(seen, deadline);
    }
  }
};

namespace {

struct Sink {
  Signal* signal = nullptr;
  bool found = false;
  std::string name;
  pa_cvolume volume{};
  bool muted = false;
};

void on_sink(pa_context*, const pa_sink_info* info, int eol, void* user) {
  auto* sink = static_cast<Sink*>(user);
  if (eol != 0 || info == nullptr) {
    sink->signal->notify();
    return;
  }
  sink->found = true;
  sink->name = info->name;
  sink->volume = info->volume;
  sink->muted = info->mute != 0;
}

struct Success {
  Signal* signal = nullptr;
  bool value = false;
};

void on_success(pa_context*, int success, void* user) {
  auto* result = static_cast<Success*>(user);
  result->value = success != 0;
  result->signal->notify();
}

// Under the call lock, with a ready context.
bool default_sink(PulseLink& link, Sink& sink, SteadyClock::time_point deadline) {
  sink.signal = &link.signal;
  const bool done =
      link.finish([&](pa_context* c) { return pa_context_get_sink_info_by_name(c, kDefaultSink, on_sink, &sink); },
                  deadline);
  return done && sink.found && pa_cvolume_valid(&sink.volume);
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

PulseVolume::~PulseVolume() = default;

bool PulseVolume::connected(SteadyClock::time_point deadline) {
  if (!link_) link_ = std::make_unique<PulseLink>();
  return link_->connect(deadline);
}

std::optional<float> PulseVolume::master_volume() {
  std::lock_guard lock(call_mutex_);
  const SteadyClock::time_point deadline = SteadyClock::now() + timeout_;
  Sink sink;
  if (!connected(deadline) || !default_sink(*link_, sink, deadline)) return std::nullopt;
  if (sink.muted) return 0.0f;
  const float level = level_of(pa_cvolume_max(&sink.volume));
  if (!std::isfinite(level)) return std::nullopt;
  return std::clamp(level, 0.0f, 1.0f);
}

bool PulseVolume::set_master_volume(float level) {
  if (!std::isfinite(level)) return false;
  std::lock_guard lock(call_mutex_);
  const SteadyClock::time_point deadline = SteadyClock::now() + timeout_;
  Sink sink;
  if (!connected(deadline) || !default_sink(*link_, sink, deadline)) return false;

  const pa_cvolume volume = scaled(sink.volume, volume_of(std::clamp(level, 0.0f, 1.0f)));
  Success set{&link_->signal};
  const char* name = sink.name.c_str();
  if (!link_->finish(
          [&](pa_context* c) { return pa_context_set_sink_volume_by_name(c, name, &volume, on_success, &set); },
          deadline) ||
      !set.value) {
    return false;
  }
  // Unmuting is best effort: the level is already in place, and a sink that stays muted simply
  // keeps reporting 0.
  Success unmuted{&link_->signal};
  (void)link_->finish([&](pa_context* c) { return pa_context_set_sink_mute_by_name(c, name, 0, on_success, &unmuted); },
                      deadline);
  return true;
}

}  // namespace halvo::input
