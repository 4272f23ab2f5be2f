#pragma once
// "Open your window": another start of the program asks the running agent to bring its main window
// forward, as launching an application that already runs does on a desktop. The agent listens on a
// Unix socket `halvo.sock` beside the lock file in the data directory; the file system keeps other
// users out and the listener also checks the caller's user id. A request is the line "reopen"; the
// answer "ok" says that the agent took it (it then sets desktop::REOPEN_REQUESTED).

#include <filesystem>
#include <memory>
#include <string_view>

namespace halvo::reopen {

inline constexpr std::string_view SOCKET_NAME = "halvo.sock";

// Asks the agent that runs with this data directory; true once it has answered.
bool request(const std::filesystem::path& data_dir);

// The running agent's side: accepts requests on a thread of its own until destroyed.
class Listener {
 public:
  virtual ~Listener() = default;
};

// Starts listening; nothing when the socket cannot be made (logged: then no other start can bring
// the window forward, and everything else works).
std::unique_ptr<Listener> listen(const std::filesystem::path& data_dir);

}  // namespace halvo::reopen
