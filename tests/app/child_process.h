#pragma once
// A program started by a test and left running while the test looks at it: its standard output and
// error go to files, it can be signalled, and it is killed when the test forgets it.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/eventually.h"

namespace halvo::testing {

struct ChildOptions {
  std::vector<std::string> argv;
  // Variables to set (a value) or remove (nullopt); the rest of the test's environment is inherited.
  std::map<std::string, std::optional<std::string>> env;
  // Runs the program without the power to override file permissions, so that a read-only directory
  // refuses it even when the tests run as root.
  bool without_dac_override = false;
};

class Child {
 public:
  // Starts the program; `output_dir` receives its stdout and stderr files.
  Child(const ChildOptions& options, const std::filesystem::path& output_dir);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool started() const { return pid_ > 0; }
  // The process's id, for looking at it in /proc; -1 when it did not start.
  pid_t pid() const { return pid_; }
  // Whether it has not exited yet (reaps it when it has).
  bool running();
  void signal(int signal_number);
  // Waits for the exit, at most `limit` (then kills it); the exit status, or nullopt when it was
  // ended by a signal or the limit.
  std::optional<int> wait(std::chrono::milliseconds limit);

  std::string out() const;
  std::string err() const;

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;  // the raw wait status once reaped
  std::filesystem::path out_path_;
  std::filesystem::path err_path_;
};

// Whether a child started with `without_dac_override` is refused when it creates a directory inside
// `read_only_dir` (a directory without write permission), as the tests that rely on it expect.
bool permission_denial_works(const std::filesystem::path& read_only_dir);

}  // namespace halvo::testing
