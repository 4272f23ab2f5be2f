#pragma once
// Kills a process that keeps saving a file at random moments, and checks the file after every kill.

#include <filesystem>
#include <functional>
#include <string>

namespace halvo::testutil {

struct KillLoopOptions {
  int iterations = 100;
  int max_delay_ms = 20;       // each child is killed after a random 0 to max_delay_ms milliseconds
  std::filesystem::path file;  // the file being saved
};

struct KillLoopResult {
  int passed = 0;   // iterations whose check passed
  int changed = 0;  // iterations after which the file differed from the one before
};

// Forks `iterations` children. Child i runs `save(n)` for n = 1000 i, 1000 i + 1, ... and is killed with
// SIGKILL a random delay after its first save has completed; a save that fails ends the child with
// status 3, which fails the test. After each kill
// `check()` runs in this process and returns an empty string when the file is fine, otherwise what is
// wrong with it.
KillLoopResult kill_during_saves(const KillLoopOptions& options, const std::function<bool(int)>& save,
                                 const std::function<std::string()>& check);

}  // namespace halvo::testutil
