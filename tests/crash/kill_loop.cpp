#include "crash/kill_loop.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include "core/files.h"

namespace halvo::testutil {

namespace {

// The first save of a freshly forked child is slow (its pages are copied as it touches them), so the
// child reports when that one is done and the random delay runs from there: every kill then lands
// at a random point of the steady save loop, and every round leaves a file of its own.
[[noreturn]] void save_until_killed(const std::function<bool(int)>& save, int first, int ready_fd) {
  for (int n = first;; ++n) {
    // _exit: the child must not run the parent's atexit handlers or flush its buffers.
    if (!save(n)) ::_exit(3);
    if (n == first) {
      const char done = 1;
      if (::write(ready_fd, &done, 1) != 1) ::_exit(4);
    }
  }
}

bool wait_ready(int ready_fd) {
  char done = 0;
  return ::read(ready_fd, &done, 1) == 1;
}

std::string read_or_empty(const std::filesystem::path& path) {
  auto text = core::read_file(path);
  return text ? std::move(*text) : std::string();
}

}  // namespace

KillLoopResult kill_during_saves(const KillLoopOptions& options, const std::function<bool(int)>& save,
                                 const std::function<std::string()>& check) {
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> delay_us(0, options.max_delay_ms * 1000);
  KillLoopResult result;
  std::string last = read_or_empty(options.file);
  for (int i = 0; i < options.iterations; ++i) {
    int ready[2];
    if (::pipe(ready) != 0) {
      ADD_FAILURE() << "pipe failed";
      return result;
    }
    const pid_t child = ::fork();
    if (child < 0) {
      ADD_FAILURE() << "fork failed";
      return result;
    }
    if (child == 0) save_until_killed(save, i * 1000, ready[1]);
    ::close(ready[1]);
    const bool saved_once = wait_ready(ready[0]);
    ::close(ready[0]);
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
    ::kill(child, SIGKILL);
    int status = 0;
    if (::waitpid(child, &status, 0) != child) {
      ADD_FAILURE() << "waitpid failed";
      return result;
    }
    if (!WIFSIGNALED(status) || WTERMSIG(status) != SIGKILL) {
      ADD_FAILURE() << "iteration " << i << ": the saving child ended by itself (status " << status << ")";
      return result;
    }
    if (!saved_once) {
      ADD_FAILURE() << "iteration " << i << ": the child died before its first save";
      return result;
    }
    const std::string problem = check();
    if (!problem.empty()) {
      ADD_FAILURE() << "iteration " << i << ": " << problem;
      return result;
    }
    ++result.passed;
    std::string now = read_or_empty(options.file);
    if (now != last) ++result.changed;
    last = std::move(now);
  }
  return result;
}

}  // namespace halvo::testutil
