/*
 * Finds the module's file, opens it with the expected build id and calls its entry with a logging
 * callback; a failure on the way is returned as the error.
 */
#include "input/linux/wayland_loader.h"

#include "core/module_file.h"

namespace halvo::input {
namespace {

constexpr std::string_view kTarget = "halvo::input::wayland";

void host_log(log::Level level, std::string_view message, std::string_view error) {
  if (error.empty()) {
    log::event(level, kTarget, message);
  } else {
    log::event(level, kTarget, message, {{"error", std::string(error)}});
  }
}

// Static storage keeps the pointer passed to the module's entry valid after load() returns.
const wayland::ModuleHost kHost{host_log};

core::Result<const wayland::Backends*> load() {
  auto path = core::module_path(wayland::kModuleFile);
  if (!path) return core::fail(std::move(path.error()));
  auto entry = core::open_module(*path, expected_wayland_build_id(), wayland::kModuleEntry);
  if (!entry) return core::fail(std::move(entry.error()).wrap("Wayland modülü yüklenemedi"));
  return reinterpret_cast<wayland::ModuleEntry>(*entry)(&kHost);
}

}  // namespace

core::Result<const wayland::Backends*> wayland_backends() {
  // A failure is kept too and never retried; threads arriving during the first load wait for it.
  static const core::Result<const wayland::Backends*> loaded = load();
  return loaded;
}

}  // namespace halvo::input
