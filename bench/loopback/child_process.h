#pragma once
// Children the loopback benchmark starts besides its servers: the programs under test and the
// Xvfb each one draws on.

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace halvo::bench {

// Runs `argv` with `env` changed (a value of nullptr unsets); `keep_fd`, when given, becomes the
// child's descriptor 3. Throws when it cannot fork.
pid_t spawn(const std::vector<std::string>& argv, const std::map<std::string, const char*>& env, int keep_fd = -1);

// SIGTERM, then SIGKILL after 5 s; waits for the child.
void stop(pid_t pid);

// An Xvfb of its own (one 1920x1080 screen, no TCP), up and accepting connections once constructed.
class XvfbProcess {
 public:
  XvfbProcess();  // throws when Xvfb does not start
  ~XvfbProcess() { stop(pid_); }
  XvfbProcess(const XvfbProcess&) = delete;
  XvfbProcess& operator=(const XvfbProcess&) = delete;

  const std::string& display() const { return display_; }  // ":N"

 private:
  pid_t pid_ = -1;
  std::string display_;
};

}  // namespace halvo::bench
