#pragma once
// "Open your window": another start of the program asks the running agent to bring its main window
// forward, as launching an application that already runs does on a desktop. The agent listens on a
// Unix socket `halvo.sock` beside the lock file in the data directory; the file system keeps other
// users out and the listener also checks the caller's user id. A request is the line "reopen"; the
// answer "ok" says that the agent took it (it then sets the run's REOPEN_REQUESTED and wakes the loop).

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "agent/state/interface_flags.h"

namespace halvo::reopen {

inline constexpr std::string_view kSocketName = "halvo.sock";

// Asks the agent that runs with this data directory; true once it has answered.
bool request(const std::filesystem::path& data_dir);

// The running agent's side: accepts requests on a thread of its own until destroyed, setting the
// requests in `flags`, which must outlive it.
class Listener {
 public:
  virtual ~Listener() = default;
};

// Other one-line requests on the same socket (the terminal's pairing answers): the reply to a line,
// both without their line feed; nothing leaves the line unanswered.
using Handler = std::function<std::optional<std::string>(std::string_view line)>;

// Starts listening; nothing when the socket cannot be made (logged: then no other start can bring
// the window forward, and everything else works).
std::unique_ptr<Listener> listen(const std::filesystem::path& data_dir, state::InterfaceFlags& flags,
                                 Handler handler = {});

// Sends one line to the agent of this data directory and returns its one-line reply (a reply of at
// most `longest` bytes); nothing when no agent answers.
std::optional<std::string> exchange(const std::filesystem::path& data_dir, std::string_view line, std::size_t longest);

}  // namespace halvo::reopen
