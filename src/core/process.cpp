#include "core/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string_view>
#include <system_error>
#include <thread>

extern char** environ;

namespace halvo::core {

namespace {

using Clock = std::chrono::steady_clock;

// Names of the variables set by set_own_default, which the programs we start do not inherit. Written
// only before other threads exist.
std::vector<std::string>& own_defaults() {
  static std::vector<std::string> names;
  return names;
}

bool is_own_default(std::string_view entry) {
  const std::string_view name = entry.substr(0, entry.find('='));
  return std::ranges::find(own_defaults(), name) != own_defaults().end();
}

// The environment a started program gets: ours, less what we set for ourselves alone.
std::vector<char*> child_environment() {
  std::vector<char*> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (!is_own_default(*entry)) entries.push_back(*entry);
  }
  entries.push_back(nullptr);
  return entries;
}

// Closes a descriptor on every path out of a function.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// The spawn attributes and file actions, destroyed with the object.
class SpawnSetup {
 public:
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions_);
    posix_spawnattr_init(&attr_);
    // The agent may block or ignore signals (SIGPIPE for its sockets); a program should start with
    // the defaults it expects.
    sigset_t all;
    sigset_t none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr_, &all);
    posix_spawnattr_setsigmask(&attr_, &none);
    flags_ = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    posix_spawnattr_setflags(&attr_, flags_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attr_);
  }

  void null_stream(int fd) {
    posix_spawn_file_actions_addopen(&actions_, fd, "/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
  }
  void redirect(int from, int to) { posix_spawn_file_actions_adddup2(&actions_, from, to); }
  void new_process_group() {
    posix_spawnattr_setpgroup(&attr_, 0);
    flags_ |= POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setflags(&attr_, flags_);
  }

  // Everything the agent holds beyond the standard streams stays behind: not every library opens its
  // descriptors close-on-exec (asio's sockets are not), and a listening socket or a phone's
  // connection must not live on in a browser the agent opened. Runs after the redirections.
  void close_the_rest() { posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1); }

  // posix_spawnp searches PATH only when argv[0] has no slash. glibc reports a failed exec (missing
  // program, no permission, bad format) as the return value, so `started` needs no second check.
  bool spawn(const std::vector<std::string>& argv, pid_t& pid) { return spawn_error(argv, pid) == 0; }
  // The same, with the reason for a failed start (an errno value); 0 when started.
  int spawn_error(const std::vector<std::string>& argv, pid_t& pid) {
    if (argv.empty()) return ENOENT;
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    close_the_rest();
    std::vector<char*> environment = child_environment();
    return posix_spawnp(&pid, args[0], &actions_, &attr_, args.data(), environment.data());
  }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attr_;
  short flags_ = 0;
};

std::optional<int> status_of(int wait_status) {
  if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
  return std::nullopt;
}

int wait_blocking(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;  // someone else reaped it (SIGCHLD ignored): no status to report
  }
  return status;
}

// Reads whatever the pipe holds right now; false once it reached end of file or failed.
bool drain(int fd, std::string& out) {
  char buffer[16384];
  while (true) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      out.append(buffer, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return n < 0 && errno == EAGAIN;
  }
}

// A descriptor that polls readable once the process has exited; -1 on kernels before 5.3. Called
// through syscall() because glibc 2.36's <sys/pidfd.h> lacks C++ linkage.
int open_pidfd(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

// Without a pidfd the exit is noticed only by asking waitpid, so the wait is cut into short slices.
int poll_timeout(std::optional<Clock::time_point> deadline, bool exit_wakes_poll) {
  long long cap = exit_wakes_poll ? -1 : 10;
  if (!deadline) return static_cast<int>(cap);
  long long left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
  left = std::clamp<long long>(left, 0, INT_MAX);
  return static_cast<int>(cap < 0 ? left : std::min(left, cap));
}

// Reads the captured stream and waits for the exit, until the deadline. The pipe is not waited on
// to its end: once the program has exited, what it wrote is already in the pipe, and a background
// child that inherited the stream must not keep us waiting.
void supervise(pid_t pid, int pipe_fd, std::optional<Clock::time_point> deadline, RunResult& result) {
  Fd pidfd(open_pidfd(pid));
  bool pipe_open = pipe_fd >= 0;
  while (true) {
    pollfd fds[2] = {{pidfd.get(), POLLIN, 0}, {pipe_open ? pipe_fd : -1, POLLIN, 0}};
    int ready = ::poll(fds, 2, poll_timeout(deadline, pidfd.get() >= 0));
    if (ready < 0 && errno != EINTR) break;
    if (pipe_open && fds[1].revents != 0) pipe_open = drain(pipe_fd, result.output);
    int status = 0;
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid || (done < 0 && errno == ECHILD)) {
      if (pipe_fd >= 0) drain(pipe_fd, result.output);
      if (done == pid) result.exit_status = status_of(status);
      return;
    }
    if (deadline && Clock::now() >= *deadline) break;
  }
  ::kill(pid, SIGKILL);
  wait_blocking(pid);
  result.timed_out = deadline && Clock::now() >= *deadline;
}

}  // namespace

RunResult run_program(const std::vector<std::string>& argv, const RunOptions& options) {
  RunResult result;
  std::optional<Clock::time_point> deadline;
  if (options.limit) deadline = Clock::now() + *options.limit;

  // Close-on-exec from the start, so a program another thread starts meanwhile cannot inherit the
  // write end and hold our read open.
  int ends[2] = {-1, -1};
  if (options.capture != Capture::None && ::pipe2(ends, O_CLOEXEC) != 0) return result;
  Fd read_end(ends[0]);
  Fd write_end(ends[1]);
  if (read_end.get() >= 0) ::fcntl(read_end.get(), F_SETFL, O_NONBLOCK);

  SpawnSetup setup;
  int captured = options.capture == Capture::Stdout   ? STDOUT_FILENO
                 : options.capture == Capture::Stderr ? STDERR_FILENO
                                                      : -1;
  // The pipe first: should our own standard streams be closed, the pipe may sit on 0, 1 or 2, and
  // opening /dev/null there first would replace it.
  if (captured >= 0) setup.redirect(write_end.get(), captured);
  for (int stream : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (stream != captured) setup.null_stream(stream);
  }
  pid_t pid = 0;
  if (!setup.spawn(argv, pid)) return result;
  result.started = true;
  write_end.reset();  // ours would keep the stream open after the program has closed it
  supervise(pid, read_end.get(), deadline, result);
  return result;
}

// posix_spawn cannot double-fork, so a detached thread waits for the program instead: it may run
// for longer than the agent, and without a waiter it would stay a zombie for the agent's life.
void set_own_default(const char* name, const char* value) {
  if (std::getenv(name) != nullptr) return;
  ::setenv(name, value, 1);
  own_defaults().emplace_back(name);
}

Result<pid_t> start_in_new_group(const std::vector<std::string>& argv) {
  SpawnSetup setup;
  for (int stream : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) setup.null_stream(stream);
  setup.new_process_group();
  pid_t pid = 0;
  if (const int error = setup.spawn_error(argv, pid); error != 0) {
    return fail(Error::from_errno(error, (argv.empty() ? "" : argv[0]) + " could not be started"));
  }
  return pid;
}

bool spawn_detached(const std::vector<std::string>& argv) {
  const Result<pid_t> started = start_in_new_group(argv);
  if (!started) return false;
  const pid_t pid = *started;
  try {
    std::thread([pid] { wait_blocking(pid); }).detach();
  } catch (const std::system_error&) {
    // No thread to spare: the program still runs; it stays a zombie until the agent exits.
  }
  return true;
}

}  // namespace halvo::core
