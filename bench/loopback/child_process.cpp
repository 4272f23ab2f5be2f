/*
 * Starts and ends child processes with fork, exec and waitpid, and builds on that an Xvfb whose
 * constructor waits for the display number before it returns.
 */
#include "loopback/child_process.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>

namespace halvo::bench {

pid_t spawn(const std::vector<std::string>& argv, const std::map<std::string, const char*>& env, int keep_fd) {
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid > 0) return pid;
  for (const auto& [name, value] : env) value ? ::setenv(name.c_str(), value, 1) : ::unsetenv(name.c_str());
  if (keep_fd >= 0) ::dup2(keep_fd, 3);
  // The pointers refer to the strings in argv, which live until exec replaces the process.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  ::execvp(args[0], args.data());
  ::_exit(127);
}

void stop(pid_t pid) {
  // To kill, 0 means the caller's process group and -1 every process it may signal, so neither may
  // get through.
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  for (int i = 0; i < 250; ++i) {
    if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

XvfbProcess::XvfbProcess() {
  // Xvfb writes its display number to descriptor 3 once it accepts connections.
  int fds[2];
  if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
  // The parent closes its write end next; otherwise an Xvfb that dies early would not show as end
  // of file.
  pid_ = spawn({"Xvfb", "-displayfd", "3", "-screen", "0", "1920x1080x24", "-nolisten", "tcp", "-noreset"}, {}, fds[1]);
  ::close(fds[1]);
  std::string number;
  pollfd pfd{fds[0], POLLIN, 0};
  char c = 0;
  while (::poll(&pfd, 1, 10'000) > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  ::close(fds[0]);
  if (number.empty()) {
    // A constructor that throws gets no destructor call, so the child is stopped here.
    stop(pid_);
    throw std::runtime_error("Xvfb did not start");
  }
  display_ = ":" + number;
}

}  // namespace halvo::bench
