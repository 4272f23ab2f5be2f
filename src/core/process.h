#pragma once
// Starting other programs. A program is always started directly with an argument vector, never
// through a shell, so no argument can change what runs. A program that cannot be started counts as
// failed: its result has `started` false and no exit status.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

#include "core/error.h"

namespace halvo::core {

enum class Capture { None, Stdout, Stderr };

struct RunOptions {
  Capture capture = Capture::Stdout;
  // Kill the program (and wait for it) once this much time has passed; nullopt waits without limit.
  std::optional<std::chrono::milliseconds> limit;
};

struct RunResult {
  bool started = false;
  std::optional<int> exit_status;  // absent when not started, killed by a signal or by the limit
  bool timed_out = false;
  std::string output;  // the captured stream

  bool succeeded() const { return exit_status == 0; }
};

// Sets `name` to `value` in this process's environment unless it is set already, for this process
// alone: the programs it starts get their environment without it (a value that was there before
// is theirs as well). Changes the environment, so call it before any other thread starts.
void set_own_default(const char* name, const char* value);

// argv[0] is the program: a path, or a name looked up through PATH.
RunResult run_program(const std::vector<std::string>& argv, const RunOptions& options = {});

// Starts a program in a new process group with its standard streams on /dev/null, without waiting
// for it: the caller reaps it. Fails with the reason when it cannot be started.
Result<pid_t> start_in_new_group(const std::vector<std::string>& argv);

// The same, with a thread of its own reaping the program. Returns whether it could be started.
bool spawn_detached(const std::vector<std::string>& argv);

}  // namespace halvo::core
