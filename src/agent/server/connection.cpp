#include "agent/server/connection.h"

#include <exception>
#include <optional>
#include <utility>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "agent/server/connection_options.h"
#include "agent/server/connection_state.h"
#include "core/log.h"

namespace halvo::server {
namespace asio = boost::asio;

namespace {
constexpr std::string_view kTarget = "halvo::server";
}  // namespace

asio::awaitable<core::Result<void>> connection_with_accessibility(ControlSocket socket, Endpoint peer,
                                                                  std::shared_ptr<const ServerContext> context) {
  ConnectionOptions options;
  options.pairing = context->pairing_window;
  co_return co_await connection_with_options(std::move(socket), peer, std::move(context), options);
}

asio::awaitable<core::Result<void>> connection_with_options(ControlSocket socket, Endpoint /*peer*/,
                                                            std::shared_ptr<const ServerContext> context,
                                                            ConnectionOptions options) {
  // The loop, the writer, the heartbeat and the reader share the socket and the session, so they all
  // run on the socket's own executor, whose context one thread runs.
  const Connection::Executor executor = socket.get_executor();
  auto connection = std::make_shared<Connection>(std::move(socket), std::move(context), options, executor);
  co_return co_await asio::co_spawn(executor, Connection::run(std::move(connection)), asio::use_awaitable);
}

Connection::Connection(ControlSocket socket, std::shared_ptr<const ServerContext> context, ConnectionOptions options,
                       Executor executor)
    : ws_(std::move(socket)),
      context_(std::move(context)),
      state_(*context_->state),
      options_(options),
      executor_(std::move(executor)),
      session_(options_.pairing) {}

asio::awaitable<core::Result<void>> Connection::run(std::shared_ptr<Connection> self) {
  // From here on the connection lives on this thread (see thread_).
  self->thread_.check();
  // The end of a connection must always run to completion (the claim is released there), so an
  // outside cancellation does not turn the waits below into exceptions.
  co_await asio::this_coro::throw_if_cancelled(false);
  // The switch was turned off between the admission and now.
  if (!self->state_.connections_enabled() && !self->state_.update_required()) {
    self->drop_socket();
    co_return core::Result<void>{};
  }
  self->start();
  bool failed = false;
  try {
    co_await self->loop();
  } catch (const std::exception& e) {
    failed = true;
    log::debug(kTarget, "kontrol bağlantısı beklenmedik biçimde bitti", {{"error", e.what()}});
  }
  if (failed) self->end_reason_ = "transport-read-failed";
  co_await self->finish();
  if (self->send_error_) co_return core::fail(*self->send_error_);
  co_return core::Result<void>{};
}

void Connection::start() {
  watch_control_frames();
  ws_.binary(true);
  auto self = shared_from_this();
  auto ended = [self](bool Connection::*flag) {
    return asio::bind_executor(self->executor_, [self, flag](std::exception_ptr) {
      self->thread_.check();
      self.get()->*flag = true;
      self->wake_.notify();
      self->tasks_.notify_all();
    });
  };
  asio::co_spawn(executor_, writer(self), ended(&Connection::writer_ended_));
  asio::co_spawn(executor_, heartbeat(self), ended(&Connection::heartbeat_ended_));
  read_next();

  const Clock::time_point now = Clock::now();
  authentication_deadline_ = now + options_.authentication;
  idle_deadline_ = now + options_.idle;
  next_tick_ = now + options_.tick;
}

asio::awaitable<void> Connection::finish() {
  if (held_) {
    flush_held_move();
    state_.release_claim(held_->client_id, held_->session_id);
    const std::string reason = send_error_ ? std::string("transport-send-failed") : end_reason_;
    log::info(kTarget, "kontrol bağlantısı kapandı", {{"reason", reason}});
  }
  stopping_ = true;
  heartbeat_stop_.notify_all();
  // What is still queued (typically the refusal or the session end that explains this end) gets a
  // short time to reach the phone. That time is counted from when the writer has taken it, not from
  // now: on a loaded machine this thread may run again only after any such time is over, and the
  // message must still be handed to the socket before it is dropped. Until then the wait is bounded
  // by the write in progress, if any, which has a limit of its own. A phone that stopped reading (its
  // queue stayed full) would take nothing more: its end gets the grace alone.
  queue_.close();
  while (!send_error_ && !writer_ended_ && queue_.size() > 0) co_await tasks_.wait_until(Clock::time_point::max());
  const Clock::time_point drained = Clock::now() + options_.drain;
  while (!writer_ended_ && Clock::now() < drained) co_await tasks_.wait_until(drained);
  drop_socket();
  latency_.reset();
  pending_.reset();  // closes a prompt that is still open
  cancel_watch_ = core::CancelToken::Subscription();
  if (!reading_) end_reading();  // a read in progress ends with the dropped socket
  while (!writer_ended_ || !heartbeat_ended_ || !reader_ended_) co_await tasks_.wait_until(Clock::time_point::max());
}

void Connection::drop_socket() {
  // No close frame: the connection is simply dropped, which also ends a read or write in progress.
  boost::beast::get_lowest_layer(ws_).close();
}

std::function<void()> Connection::waker() {
  return [executor = executor_, weak = weak_from_this()] {
    asio::post(executor, [weak] {
      if (auto self = weak.lock()) {
        self->thread_.check();
        self->wake_.notify();
      }
    });
  };
}

bool Connection::accessible() const { return !context_->accessibility || context_->accessibility(); }

}  // namespace halvo::server
