#pragma once
// What every connection task of the control server shares: the application state, the question to
// the user for pairings, the accessibility predicate and the pool where blocking work runs.

#include <chrono>
#include <functional>
#include <memory>

#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include "agent/server/pairing_prompt.h"
#include "agent/session/session_machine.h"
#include "agent/state/app_state.h"
#include "agent/system/diagnostics.h"
#include "input/volume_worker.h"

namespace halvo::server {

// Whether the operating system lets the agent inject input right now.
using Accessibility = std::function<bool()>;

struct ServerContext {
  std::shared_ptr<state::AppState> state;
  std::shared_ptr<PairingPrompt> prompt;
  Accessibility accessibility;
  // Pairing prompts (and other blocking calls) run here, never on a runtime worker.
  boost::asio::thread_pool* blocking = nullptr;
  // Where each admitted connection runs; empty: on the listener's executor. Its context must have one
  // thread: a connection's tasks share its socket with no strand between them. The agent gives each
  // connection a worker of its own in turn.
  std::function<boost::asio::io_context::executor_type()> connection_executor;
  // The system's output volume for the phone's volume requests, asked off the connections' workers;
  // null where it cannot be controlled.
  std::shared_ptr<input::VolumeWorker> volume;
  // How long a pairing code is valid. The product keeps the default; tests of the pairing window
  // shorten it so that its end can be watched.
  std::chrono::milliseconds pairing_window{session::kPairingWindow};
  // The run's input latency capture; may be null.
  std::shared_ptr<diagnostics::Diagnostics> diagnostics;
};

}  // namespace halvo::server
