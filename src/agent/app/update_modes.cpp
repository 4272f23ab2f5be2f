/*
 * Runs the program as an update tool instead of as the agent. The self-test prints the version
 * only once the module check has passed. The helper finds the data directory, opens the log there,
 * fills one context with the installer, lock, feed and running version, and hands it to the
 * updater's own entry point.
 */
#include "agent/app/update_modes.h"

#include <string>

#include "agent/app/data_dir.h"
#include "agent/app/instance_lock.h"
#include "agent/desktop/linux/toolkit_loader.h"
#include "agent/install/code_signing.h"
#include "agent/updater/controller.h"
#include "agent/updater/install/helper.h"
#include "core/log.h"
#include "core/version.h"
#include "update/version.h"

namespace halvo::app {

namespace {

// The agent's own single-instance lock in the data directory.
class DataDirLock final : public updater::platform::HelperLock {
 public:
  explicit DataDirLock(std::filesystem::path dir) : dir_(std::move(dir)) {}
  core::Result<void> take(std::chrono::milliseconds wait) override {
    // A failed attempt returns before the assignment, so `lock_` keeps whatever it held.
    auto lock = lock_instance(dir_, wait);
    if (!lock) return core::fail(lock.error());
    lock_ = std::move(*lock);
    return {};
  }
  void release() override { lock_.release(); }

 private:
  std::filesystem::path dir_;
  InstanceLock lock_;
};

core::Result<void> helper_entry() {
  auto dir = data_dir();
  if (!dir) return core::fail(core::ErrorKind::Other, "app folder unavailable");
  log::init_log(*dir);
  const auto signing = install::system_code_signing();
  // Declared before `context`, which holds only a pointer to it, so the lock outlives the whole
  // helper run.
  DataDirLock lock(*dir);
  updater::platform::HelperContext context;
  context.installer = updater::platform::system_installer(*signing);
  context.update_dir = *dir / "updates";
  context.lock = &lock;
  context.feed = updater::build_feed();
  // A version that does not parse becomes a default-constructed one instead of ending the helper.
  context.running = {update::Version::parse(kVersion).value_or(update::Version{}), context.feed.platform};
  context.now = updater::unix_now;
  return updater::platform::helper_entry(context);
}

}  // namespace

bool update_self_test(std::ostream& out, std::ostream& err) {
  if (auto module = desktop::check_modules(); !module) {
    err << module.error().full_text() << '\n';
    return false;
  }
  out << kVersion << '\n';
  out.flush();
  return true;
}

core::Result<void> run_update_helper() {
  auto result = helper_entry();
  if (!result) log::error("halvo::updater", "güncelleme yardımcısı durdu", {{"error", result.error().full_text()}});
  return result;
}

}  // namespace halvo::app
