#pragma once
// Starts the observing client (wayland_observer.c) and reads its lines as they come, on a thread of
// its own so that the client never blocks on a full pipe (a client that stops reading its Wayland
// socket is disconnected by the compositor); a wait for an expected line ends as soon as it is there
// or at its deadline.

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace halvo::testing {

class Observer {
 public:
  // Runs `argv` with `env` (a full environment) and its standard output on a pipe of ours.
  Observer(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env);
  ~Observer();
  Observer(const Observer&) = delete;
  Observer& operator=(const Observer&) = delete;

  bool started() const { return pid_ > 0; }

  // The first line from `from` on (an index into lines()) that `match` accepts, reading more until
  // `limit` has passed; nullopt when none came. `*at`, when given, receives its index.
  std::optional<std::string> wait_for(const std::function<bool(const std::string&)>& match,
                                      std::chrono::milliseconds limit, std::size_t from = 0, std::size_t* at = nullptr);
  // The same for a line that starts with `prefix`.
  std::optional<std::string> wait_for_prefix(const std::string& prefix, std::chrono::milliseconds limit,
                                             std::size_t from = 0, std::size_t* at = nullptr);
  // The lines read so far.
  std::vector<std::string> lines() const;
  // The lines from `from` on, each ending in a newline: what a failure message shows.
  std::string text_from(std::size_t from) const;
  // The number of lines read so far: a mark to wait from.
  std::size_t mark() const;

 private:
  void read_all();

  pid_t pid_ = -1;
  int fd_ = -1;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
  bool closed_ = false;
  std::thread reader_;
};

}  // namespace halvo::testing
