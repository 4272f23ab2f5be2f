// The phone's volume requests. Every call into the sound server runs on the volume worker's thread:
// a server that hangs costs the phone a late or missing answer, never this connection's pongs,
// heartbeats or input, nor those of the other connections on its worker.

#include <utility>

#include <boost/asio/post.hpp>

#include "agent/server/connection_state.h"

namespace halvo::server {
namespace asio = boost::asio;

namespace {
// How long the first claim of all waits to learn whether the volume can be read. The control bounds
// each of its calls; this bounds a wait behind a request already out.
constexpr std::chrono::milliseconds kVolumeProbeLimit{1000};
}  // namespace

asio::awaitable<Connection::Flow> Connection::volume(const session::Volume& step) {
  if (!held_) co_return co_await session_lost();
  if (!state_.authorize_input(held_->client_id, held_->session_id)) co_return co_await session_lost();
  if (context_->volume) ask_volume(step.level);
  co_return Flow::Continue;
}

// One request at a time: a slider's many steps against a slow server end in one request for the
// latest level, not a queue of stale ones.
void Connection::ask_volume(std::optional<float> level) {
  if (volume_out_) {
    if (!volume_next_) volume_next_.emplace();
    if (level) volume_next_->level = level;
    return;
  }
  volume_out_ = true;
  context_->volume->request(level, [executor = executor_, weak = weak_from_this()](std::optional<float> answer) {
    asio::post(executor, [weak, answer] {
      if (auto self = weak.lock()) {
        self->thread_.check();
        self->volume_answer_ = VolumeAsk{answer};
        self->wake_.notify();
      }
    });
  });
}

asio::awaitable<Connection::Flow> Connection::on_volume_answer() {
  const std::optional<float> level = volume_answer_->level;
  volume_answer_.reset();
  volume_out_ = false;
  if (volume_next_) ask_volume(std::exchange(volume_next_, std::nullopt)->level);
  if (!level) co_return Flow::Continue;  // unreadable: nothing to report, the session goes on
  v1::Envelope report = session_.next_envelope();
  report.mutable_volume_level()->set_level(*level);
  co_return co_await send(report);
}

// What the capabilities say of the volume: what the last request found, answered at once, with a
// request in the background that keeps it current for the next claim. Only a claim before any answer
// waits for one of its own.
asio::awaitable<bool> Connection::volume_readable() {
  input::VolumeWorker* worker = context_->volume.get();
  if (worker == nullptr) co_return false;
  if (const std::optional<bool> known = worker->readable()) {
    worker->request(std::nullopt, nullptr);
    co_return *known;
  }
  worker->request(std::nullopt, [executor = executor_, weak = weak_from_this()](std::optional<float> level) {
    asio::post(executor, [weak, readable = level.has_value()] {
      if (auto self = weak.lock()) {
        self->thread_.check();
        self->volume_probe_ = readable;
        self->wake_.notify();
      }
    });
  });
  const Clock::time_point deadline = Clock::now() + kVolumeProbeLimit;
  while (!volume_probe_ && Clock::now() < deadline) co_await wake_.wait_until(deadline);
  co_return volume_probe_.value_or(false);
}

}  // namespace halvo::server
