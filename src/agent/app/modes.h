#pragma once
// The command line and environment switches of the program. Only the first argument can turn the
// program into another mode; the start-up flags count wherever they appear. Every comparison is an
// exact, case-sensitive match of the whole argument, and nothing is read from a value after a flag.

#include <chrono>
#include <span>
#include <string>

namespace halvo::app {

enum class Mode { Agent, UpdateSelfTest, UpdateHelper, Approve };

struct StartFlags {
  bool after_update = false;  // the previous version has just handed over to this one
  bool restart = false;       // after an update or a relocation: the old process may still be exiting
};

// `args` are the arguments after the program name.
Mode select_mode(std::span<const std::string> args);
StartFlags start_flags(std::span<const std::string> args);

// How long the start-up keeps trying to take the single-instance lock.
std::chrono::milliseconds lock_wait(StartFlags flags);

// Whether HALVO_NO_TRAY (its value, or nullptr when unset) asks for the run without the desktop
// interface. Any valid UTF-8 value counts, the empty one included; an invalid one counts as unset.
bool no_tray_requested(const char* value);

}  // namespace halvo::app
