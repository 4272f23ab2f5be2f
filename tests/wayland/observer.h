#pragma once
// Starts the observing client (wayland_observer.c) and reads its lines as they come, waiting for an
// expected one up to a deadline (no fixed sleeps: a wait ends as soon as the line is there).

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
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
                                      std::chrono::milliseconds limit, std::size_t from = 0,
                                      std::size_t* at = nullptr);
  // The same for a line that starts with `prefix`.
  std::optional<std::string> wait_for_prefix(const std::string& prefix, std::chrono::milliseconds limit,
                                             std::size_t from = 0, std::size_t* at = nullptr);
  // Reads what is there now without waiting.
  void poll_now();

  const std::vector<std::string>& lines() const { return lines_; }
  // The number of lines read so far: a mark to wait from.
  std::size_t mark() {
    poll_now();
    return lines_.size();
  }

 private:
  // Reads what arrives within `limit`; false when the pipe closed.
  bool read_some(std::chrono::milliseconds limit);

  pid_t pid_ = -1;
  int fd_ = -1;
  std::string partial_;
  std::vector<std::string> lines_;
};

}  // namespace halvo::testing
