/*
 * Starts and supervises the child processes of an installation. Starting is left to the core
 * process functions, whose results are turned here into a yes or no or into an error that names
 * the reason. Waiting polls waitpid without blocking, so that a time limit can be kept.
 */
#include "agent/updater/install/child.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "core/process.h"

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
    // Tested after the child has been asked, so even a limit of zero asks once. The wait can run
    // past the limit by about one poll.
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(poll);
  }
  ::kill(child, SIGKILL);
  // SIGKILL only ends the child; this blocking wait collects it so that no zombie remains, and it
  // is repeated when a signal interrupts it.
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return std::nullopt;
}

core::Result<pid_t> spawn_in_new_group(const std::vector<std::string>& argv) { return core::start_in_new_group(argv); }

core::Result<void> self_test(const std::filesystem::path& executable, const std::string& version,
                             std::chrono::milliseconds limit) {
  const auto result = core::run_program({executable.string(), "--update-self-test"}, {core::Capture::Stdout, limit});
  if (!result.started) return core::fail(core::ErrorKind::Other, "candidate could not be started");
  if (result.timed_out) return core::fail(core::ErrorKind::Timeout, "candidate self-test timed out");
  if (!result.succeeded()) return core::fail(core::ErrorKind::Other, "candidate self-test failed");
  // The cut comes before the trimming, so leading white space uses up part of the 64 bytes.
  const std::string_view printed = trim(std::string_view(result.output).substr(0, 64));
  if (printed != version)
    return core::fail(core::ErrorKind::Other, "candidate reports version " + std::string(printed));
  return {};
}

}  // namespace halvo::updater::platform
