#pragma once
// Starting and supervising the programs of an installation: tools with a time limit, the candidate
// executable's self-test, and the agent started by the helper in a process group of its own.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"

namespace halvo::updater::platform {

inline constexpr std::chrono::milliseconds kChildPoll{100};
inline constexpr std::chrono::milliseconds kSelfTestLimit{30000};

// Runs the command with every standard stream on /dev/null; true when it exited with status 0
// within `limit` (it is killed once the limit passes).
bool run_tool(const std::vector<std::string>& command, std::chrono::milliseconds limit);

// Waits for the child's exit, asking every `poll`; its exit status, or nothing when the limit passed
// or it could not be asked (the child is then killed and reaped). A child ended by a signal has no
// status either.
std::optional<int> wait_timeout(pid_t child, std::chrono::milliseconds limit,
                                std::chrono::milliseconds poll = kChildPoll);

// Starts `argv` in a new process group with the standard streams on /dev/null, without waiting.
core::Result<pid_t> spawn_in_new_group(const std::vector<std::string>& argv);

// Whether `executable --update-self-test` prints `version` (surrounding white space ignored, at most
// 64 bytes read) and exits with status 0 within `limit`.
core::Result<void> self_test(const std::filesystem::path& executable, const std::string& version,
                             std::chrono::milliseconds limit = kSelfTestLimit);

}  // namespace halvo::updater::platform
