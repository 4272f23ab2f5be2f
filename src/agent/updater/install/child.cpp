#include "agent/updater/install/child.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "core/process.h"

extern char** environ;

namespace halvo::updater::platform {

namespace {

std::string_view trim(std::string_view text) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

bool run_tool(const std::vector<std::string>& command, std::chrono::milliseconds limit) {
  return core::run_program(command, {core::Capture::None, limit}).succeeded();
}

std::optional<int> wait_timeout(pid_t child, std::chrono::milliseconds limit, std::chrono::milliseconds poll) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    int status = 0;
    const pid_t done = ::waitpid(child, &status, WNOHANG);
    if (done == child) return WIFEXITED(status) ? std::optional<int>(WEXITSTATUS(status)) : std::nullopt;
    if (done < 0 && errno != EINTR) break;
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(poll);
  }
  ::kill(child, SIGKILL);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return std::nullopt;
}

core::Result<pid_t> spawn_in_new_group(const std::vector<std::string>& argv) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
  }
  // Nothing else is inherited: a descriptor the starter's libraries opened without close-on-exec (the
  // agent's listening socket) would keep the port busy for the helper's whole life, and the agent it
  // starts could not listen.
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  // A group of its own, so that the program outlives whatever ends the group of the one starting it.
  sigset_t all;
  sigset_t none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int error = argv.empty() ? ENOENT : posix_spawn(&pid, args[0], &actions, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (error != 0) return core::fail(core::Error::from_errno(error, (argv.empty() ? "" : argv[0]) + " could not be started"));
  return pid;
}

core::Result<void> self_test(const std::filesystem::path& executable, const std::string& version,
                             std::chrono::milliseconds limit) {
  const auto result = core::run_program({executable.string(), "--update-self-test"}, {core::Capture::Stdout, limit});
  if (!result.started) return core::fail(core::ErrorKind::Other, "candidate could not be started");
  if (result.timed_out) return core::fail(core::ErrorKind::Timeout, "candidate self-test timed out");
  if (!result.succeeded()) return core::fail(core::ErrorKind::Other, "candidate self-test failed");
  const std::string_view printed = trim(std::string_view(result.output).substr(0, 64));
  if (printed != version) return core::fail(core::ErrorKind::Other, "candidate reports version " + std::string(printed));
  return {};
}

}  // namespace halvo::updater::platform
