#pragma once
// The installation helper: the agent started again with "--update-helper" while the running agent
// quits. It takes the single-instance lock, re-verifies and swaps the staged bundle in, starts the
// new version with "--after-update" and waits for it to write its version into health.json; without
// that it puts the previous bundle back, records an Install failure and starts the previous version.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>

#include "agent/updater/decisions.h"
#include "agent/updater/install/platform.h"
#include "agent/updater/saved.h"
#include "core/error.h"

namespace halvo::updater::platform {

struct HelperTiming {
  std::chrono::milliseconds lock_wait{60000};  // while the agent finishes quitting
  std::chrono::milliseconds rollback_lock_wait{15000};
  std::chrono::milliseconds health_limit{90000};
  std::chrono::milliseconds health_poll{250};
};

// The agent's single-instance lock, which keeps any agent from running while bundles are exchanged.
class HelperLock {
 public:
  virtual ~HelperLock() = default;
  virtual core::Result<void> take(std::chrono::milliseconds wait) = 0;
  virtual void release() = 0;
};

struct HelperContext {
  Installer installer;
  std::filesystem::path update_dir;
  HelperLock* lock = nullptr;
  Running running;  // this program, the version being replaced
  Feed feed;
  HelperTiming timing;
  std::function<std::uint64_t()> now;  // Unix seconds
};

// Runs one installation; an error (lock, missing pending installation, unsaved state, a start that
// failed) ends the helper with status 1. A refused or unhealthy update is a success: it is recorded
// and the previous version runs again.
core::Result<void> helper_entry(const HelperContext& context);

}  // namespace halvo::updater::platform
