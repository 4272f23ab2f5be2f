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

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include "agent/server/connection_options.h"
#include "agent/server/decision_channel.h"
#include "agent/server/outgoing_queue.h"
#include "agent/server/waiters.h"
#include "agent/server/wakeup.h"
#include "agent/session/session_machine.h"
#include "core/cancel.h"
#include "core/thread_annotations.h"
#include "core/thread_checker.h"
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
  void start() HALVO_REQUIRES(thread_);
  boost::asio::awaitable<void> finish() HALVO_REQUIRES(thread_);
  void drop_socket() HALVO_REQUIRES(thread_);
  // Wakes the loop from any thread.
  std::function<void()> waker();

  // --- the tasks beside the loop (connection_workers.cpp) ---
  static boost::asio::awaitable<void> writer(std::shared_ptr<Connection> self);
  static boost::asio::awaitable<void> heartbeat(std::shared_ptr<Connection> self);
  void read_next() HALVO_REQUIRES(thread_);
  void on_read(const boost::system::error_code& ec) HALVO_REQUIRES(thread_);
  void end_reading() HALVO_REQUIRES(thread_);
  boost::asio::awaitable<bool> write(const std::string& message) HALVO_REQUIRES(thread_);
  void watch_control_frames() HALVO_REQUIRES(thread_);

  // --- the loop (connection_loop.cpp) ---
  boost::asio::awaitable<void> loop() HALVO_REQUIRES(thread_);
  std::optional<v1::Envelope> refusal_when_blocked() HALVO_REQUIRES(thread_);
  boost::asio::awaitable<Flow> next_event(Clock::time_point now) HALVO_REQUIRES(thread_);
  Clock::time_point next_wake() const HALVO_REQUIRES(thread_);
  Clock::time_point idle_due() const HALVO_REQUIRES(thread_);
  bool input_dry() HALVO_REQUIRES(thread_);
  std::optional<Flow> on_item() HALVO_REQUIRES(thread_);
  boost::asio::awaitable<Flow> on_envelope() HALVO_REQUIRES(thread_);
  bool carries_pointer_input() const HALVO_REQUIRES(thread_);
  boost::asio::awaitable<Flow> on_cancelled() HALVO_REQUIRES(thread_);
  boost::asio::awaitable<Flow> on_decision() HALVO_REQUIRES(thread_);
  boost::asio::awaitable<Flow> on_pairing_expired() HALVO_REQUIRES(thread_);
  void take_item() HALVO_REQUIRES(thread_);
  std::optional<std::uint64_t> admit_pair_request() HALVO_REQUIRES(thread_);
  Flow end(std::string_view reason) HALVO_REQUIRES(thread_);
  // The accessibility predicate; a context without one does not restrict input.
  bool accessible() const HALVO_REQUIRES(thread_);

  // --- carrying out the session's steps (dispatch.cpp) ---
  boost::asio::awaitable<Flow> dispatch(session::Steps& steps) HALVO_REQUIRES(thread_);
  static bool only_input(const session::Steps& steps);
  Flow inject_all(const session::Steps& steps) HALVO_REQUIRES(thread_);
  boost::asio::awaitable<Flow> send(const v1::Envelope& envelope) HALVO_REQUIRES(thread_);
  boost::asio::awaitable<Flow> request_approval(const session::RequestApproval& step) HALVO_REQUIRES(thread_);
  Flow inject(const v1::InputFrame& frame) HALVO_REQUIRES(thread_);
  void apply_commands(std::size_t next) HALVO_REQUIRES(thread_);
  Flow resume_input() HALVO_REQUIRES(thread_);
  void hold_move(const input::command::MoveRelative& move) HALVO_REQUIRES(thread_);
  void apply_held_move() HALVO_REQUIRES(thread_);
  void flush_held_move() HALVO_REQUIRES(thread_);
  boost::asio::awaitable<Flow> session_lost() HALVO_REQUIRES(thread_);
  boost::asio::awaitable<Flow> volume(const session::Volume& step) HALVO_REQUIRES(thread_);
  boost::asio::awaitable<Flow> claim(const session::Claim& step) HALVO_REQUIRES(thread_);

  // --- the volume, asked off this thread (volume.cpp) ---
  void ask_volume(std::optional<float> level) HALVO_REQUIRES(thread_);
  boost::asio::awaitable<Flow> on_volume_answer() HALVO_REQUIRES(thread_);
  boost::asio::awaitable<bool> volume_readable() HALVO_REQUIRES(thread_);
  bool pairing() const HALVO_REQUIRES(thread_);

  // The connection's thread: the first check binds it (in Debug builds, a use from another thread
  // ends the program), and the state below is touched only where a check or a caller's holds it.
  core::ThreadChecker thread_;
  ControlSocket ws_ HALVO_GUARDED_BY(thread_);
  std::shared_ptr<const ServerContext> context_;
  state::AppState& state_;
  ConnectionOptions options_;
  Executor executor_;

  OutgoingQueue queue_ HALVO_GUARDED_BY(thread_);
  Wakeup wake_ HALVO_GUARDED_BY(thread_){executor_};  // the loop sleeps here
  Waiters tasks_ HALVO_GUARDED_BY(thread_);           // finish() waits here for the tasks to end
  Waiters heartbeat_stop_ HALVO_GUARDED_BY(thread_);
  bool stopping_ HALVO_GUARDED_BY(thread_) = false;
  bool writer_ended_ HALVO_GUARDED_BY(thread_) = false;
  bool heartbeat_ended_ HALVO_GUARDED_BY(thread_) = false;
  bool reading_ HALVO_GUARDED_BY(thread_) = false;       // a read is in progress
  bool reader_ended_ HALVO_GUARDED_BY(thread_) = false;  // and none will start again
  // A close frame came in; the read itself may not end for a while.
  bool peer_closed_ HALVO_GUARDED_BY(thread_) = false;

  session::SessionMachine session_ HALVO_GUARDED_BY(thread_);
  Clock::time_point authentication_deadline_ HALVO_GUARDED_BY(thread_);
  Clock::time_point idle_deadline_ HALVO_GUARDED_BY(thread_);
  // When the reader last went back to the socket after the loop took its item. What the phone sent
  // while the loop was busy is already there; the reader needs a moment to hand it over.
  Clock::time_point reading_since_ HALVO_GUARDED_BY(thread_);
  Clock::time_point next_tick_ HALVO_GUARDED_BY(thread_);
  std::optional<Held> held_ HALVO_GUARDED_BY(thread_);
  // The held session's token; before a claim one that nothing cancels.
  core::CancelToken cancel_ HALVO_GUARDED_BY(thread_);
  core::CancelToken::Subscription cancel_watch_ HALVO_GUARDED_BY(thread_);
  std::optional<DecisionReceiver> pending_ HALVO_GUARDED_BY(thread_);
  std::string end_reason_ HALVO_GUARDED_BY(thread_){"protocol-closed"};
  std::optional<core::Error> send_error_ HALVO_GUARDED_BY(thread_);

  boost::beast::flat_buffer read_buffer_ HALVO_GUARDED_BY(thread_);
  std::optional<Item> item_ HALVO_GUARDED_BY(thread_);
  // When the reader took item_ off the socket; noted only while a latency capture runs.
  std::optional<Clock::time_point> arrived_ HALVO_GUARDED_BY(thread_);
  v1::Envelope envelope_ HALVO_GUARDED_BY(thread_);  // reused: an input frame's storage is kept for the next one
  session::Steps steps_ HALVO_GUARDED_BY(thread_);
  input::AxisRemainders remainders_ HALVO_GUARDED_BY(thread_);
  std::vector<input::InputCommand> commands_ HALVO_GUARDED_BY(thread_);
  // The sum of relative moves held back while more input waits (see hold_move), and when it goes out
  // at the latest.
  std::optional<input::command::MoveRelative> held_move_ HALVO_GUARDED_BY(thread_);
  // A frame whose input waits partway (a long text): the command to go on after the unfinished one
  // (in commands_), and when the backend may go on. Nothing else of the phone is taken meanwhile.
  struct Paused {
    std::size_t next = 0;
    Clock::time_point resume_at;
  };
  std::optional<Paused> paused_ HALVO_GUARDED_BY(thread_);
  // The phone's volume requests: one at a time is out on the volume worker; what the phone asks
  // meanwhile is folded into the next one (the latest level, when any). An answer waits in
  // volume_answer_ for the loop to send it.
  struct VolumeAsk {
    std::optional<float> level;
  };
  bool volume_out_ HALVO_GUARDED_BY(thread_) = false;
  std::optional<VolumeAsk> volume_next_ HALVO_GUARDED_BY(thread_);
  std::optional<VolumeAsk> volume_answer_ HALVO_GUARDED_BY(thread_);
  std::optional<bool> volume_probe_ HALVO_GUARDED_BY(thread_);  // the answer to the first claim's own request
  Clock::time_point move_deadline_ HALVO_GUARDED_BY(thread_);
  static constexpr std::chrono::milliseconds kMoveHoldLimit{2};
  // Turns given to the reader in a row before the loop sleeps (see next_event).
  int yields_ HALVO_GUARDED_BY(thread_) = 0;
  static constexpr int kYieldsForInput = 6;
  // While the turns bring nothing: more than one, as a message that TLS or the socket delivers may
  // need a second pass to reach the loop; with one, a phone's flood slept between most messages.
  static constexpr int kYieldsWhenIdle = 2;
  // Turns for the next wait; fewer while they bring nothing.
  int yield_budget_ HALVO_GUARDED_BY(thread_) = kYieldsForInput;
  int taken_since_sleep_ HALVO_GUARDED_BY(thread_) = 0;  // messages taken since the loop last slept
  // Held while a claim is held, so that the system does not delay this process's wake-ups.
  std::optional<input::LatencyActivity> latency_ HALVO_GUARDED_BY(thread_);
};

}  // namespace halvo::server
