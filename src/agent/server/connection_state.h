#pragma once
// One phone connection between the upgrade and the drop. Everything here runs on the connection's
// thread: the loop, the writer and the heartbeat are coroutines and the reader a chain of reads; they
// share this object and hand work to each other through Waiters and Wakeup, never through locks.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include "agent/server/connection_options.h"
#include "agent/server/decision_channel.h"
#include "agent/server/outgoing_queue.h"
#include "agent/server/waiters.h"
#include "agent/server/wakeup.h"
#include "agent/session/session_machine.h"
#include "core/cancel.h"
#include "input/frame_map.h"
#include "input/latency_activity.h"

namespace halvo::server {

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  using Clock = std::chrono::steady_clock;
  // The socket's own executor (see ConnectionExecutor): it is also small enough to sit inside the
  // polymorphic executor that the loop's handlers carry, so copying that executor allocates nothing.
  using Executor = ConnectionExecutor;

  Connection(ControlSocket socket, std::shared_ptr<const ServerContext> context, ConnectionOptions options,
             Executor executor);

  // The whole life of the connection; runs on the connection's executor.
  static boost::asio::awaitable<core::Result<void>> run(std::shared_ptr<Connection> self);

 private:
  enum class Flow { Continue, End };
  // What the reader last took from the socket, waiting for the loop.
  enum class Item { Binary, Text, PeerClosed, ReadFailed };
  struct Held {
    std::string client_id;
    std::uint64_t session_id = 0;
  };

  // --- start and end (connection.cpp) ---
  void start();
  boost::asio::awaitable<void> finish();
  void drop_socket();
  // Wakes the loop from any thread.
  std::function<void()> waker();

  // --- the tasks beside the loop (connection_workers.cpp) ---
  static boost::asio::awaitable<void> writer(std::shared_ptr<Connection> self);
  static boost::asio::awaitable<void> heartbeat(std::shared_ptr<Connection> self);
  void read_next();
  void on_read(const boost::system::error_code& ec);
  void end_reading();
  boost::asio::awaitable<bool> write(const std::string& message);
  void watch_control_frames();

  // --- the loop (connection_loop.cpp) ---
  boost::asio::awaitable<void> loop();
  std::optional<v1::Envelope> refusal_when_blocked();
  boost::asio::awaitable<Flow> next_event(Clock::time_point now);
  Clock::time_point next_wake() const;
  Clock::time_point idle_due() const;
  bool input_dry();
  std::optional<Flow> on_item();
  boost::asio::awaitable<Flow> on_envelope();
  bool carries_pointer_input() const;
  boost::asio::awaitable<Flow> on_cancelled();
  boost::asio::awaitable<Flow> on_decision();
  boost::asio::awaitable<Flow> on_pairing_expired();
  void take_item();
  std::optional<std::uint64_t> admit_pair_request();
  Flow end(std::string_view reason);
  // The accessibility predicate; a context without one does not restrict input.
  bool accessible() const;

  // --- carrying out the session's steps (dispatch.cpp) ---
  boost::asio::awaitable<Flow> dispatch(session::Steps& steps);
  static bool only_input(const session::Steps& steps);
  Flow inject_all(const session::Steps& steps);
  boost::asio::awaitable<Flow> send(const v1::Envelope& envelope);
  boost::asio::awaitable<Flow> request_approval(const session::RequestApproval& step);
  Flow inject(const v1::InputFrame& frame);
  void apply_commands(std::size_t next);
  Flow resume_input();
  void hold_move(const input::command::MoveRelative& move);
  void apply_held_move();
  void flush_held_move();
  boost::asio::awaitable<Flow> session_lost();
  boost::asio::awaitable<Flow> volume(const session::Volume& step);
  boost::asio::awaitable<Flow> claim(const session::Claim& step);

  // --- the volume, asked off this thread (volume.cpp) ---
  void ask_volume(std::optional<float> level);
  boost::asio::awaitable<Flow> on_volume_answer();
  boost::asio::awaitable<bool> volume_readable();
  bool pairing() const;

  ControlSocket ws_;
  std::shared_ptr<const ServerContext> context_;
  state::AppState& state_;
  ConnectionOptions options_;
  Executor executor_;

  OutgoingQueue queue_;
  Wakeup wake_{executor_};  // the loop sleeps here
  Waiters tasks_;           // finish() waits here for the tasks to end
  Waiters heartbeat_stop_;
  bool stopping_ = false;
  bool writer_ended_ = false;
  bool heartbeat_ended_ = false;
  bool reading_ = false;        // a read is in progress
  bool reader_ended_ = false;  // and none will start again
  bool peer_closed_ = false;  // a close frame came in; the read itself may not end for a while

  session::SessionMachine session_;
  Clock::time_point authentication_deadline_;
  Clock::time_point idle_deadline_;
  // When the reader last went back to the socket after the loop took its item. What the phone sent
  // while the loop was busy is already there; the reader needs a moment to hand it over.
  Clock::time_point reading_since_;
  Clock::time_point next_tick_;
  std::optional<Held> held_;
  core::CancelToken cancel_;  // the held session's token; before a claim one that nothing cancels
  core::CancelToken::Subscription cancel_watch_;
  std::optional<DecisionReceiver> pending_;
  std::string end_reason_{"protocol-closed"};
  std::optional<core::Error> send_error_;

  boost::beast::flat_buffer read_buffer_;
  std::optional<Item> item_;
  // When the reader took item_ off the socket; noted only while a latency capture runs.
  std::optional<Clock::time_point> arrived_;
  v1::Envelope envelope_;  // reused: an input frame's storage is kept for the next one
  session::Steps steps_;
  input::AxisRemainders remainders_;
  std::vector<input::InputCommand> commands_;
  // The sum of relative moves held back while more input waits (see hold_move), and when it goes out
  // at the latest.
  std::optional<input::command::MoveRelative> held_move_;
  // A frame whose input waits partway (a long text): the command to go on after the unfinished one
  // (in commands_), and when the backend may go on. Nothing else of the phone is taken meanwhile.
  struct Paused {
    std::size_t next = 0;
    Clock::time_point resume_at;
  };
  std::optional<Paused> paused_;
  // The phone's volume requests: one at a time is out on the volume worker; what the phone asks
  // meanwhile is folded into the next one (the latest level, when any). An answer waits in
  // volume_answer_ for the loop to send it.
  struct VolumeAsk {
    std::optional<float> level;
  };
  bool volume_out_ = false;
  std::optional<VolumeAsk> volume_next_;
  std::optional<VolumeAsk> volume_answer_;
  std::optional<bool> volume_probe_;  // the answer to the first claim's own request
  Clock::time_point move_deadline_;
  static constexpr std::chrono::milliseconds kMoveHoldLimit{2};
  // Turns given to the reader in a row before the loop sleeps (see next_event).
  int yields_ = 0;
  static constexpr int kYieldsForInput = 6;
  // While the turns bring nothing: more than one, as a message that TLS or the socket delivers may
  // need a second pass to reach the loop; with one, a phone's flood slept between most messages.
  static constexpr int kYieldsWhenIdle = 2;
  int yield_budget_ = kYieldsForInput;  // turns for the next wait; fewer while they bring nothing
  int taken_since_sleep_ = 0;  // messages taken since the loop last slept
  // Held while a claim is held, so that the system does not delay this process's wake-ups.
  std::optional<input::LatencyActivity> latency_;
};

}  // namespace halvo::server
