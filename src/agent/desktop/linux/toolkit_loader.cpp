/*
 * Turns a module's name into a usable interface object: its path is resolved, core checks the
 * build id and finds the entry function, and that entry is called with the table of host functions
 * below. The load_* functions do this for a given path and id, while the interface_* ones fix both
 * to the program's own modules and keep the outcome in a static. Failures travel up as results;
 * only load_beside logs them.
 */
#include "agent/desktop/linux/toolkit_loader.h"

#include "agent/desktop/tray.h"
#include "core/files.h"
#include "core/log.h"
#include "core/module_file.h"
#include "input/linux/x11_connection.h"

namespace halvo::desktop {
namespace {

constexpr std::string_view kTarget = "halvo::desktop";

// An empty `error` means there is none, and the event then carries no error field.
void host_log(log::Level level, std::string_view message, std::string_view error) {
  if (error.empty()) {
    log::event(level, kTarget, message);
  } else {
    log::event(level, kTarget, message, {{"error", std::string(error)}});
  }
}

core::Result<void> host_write_file(const std::filesystem::path& path, std::string_view bytes) {
  if (auto made = core::create_dirs(path.parent_path()); !made) return made;
  return core::write_atomic(path, bytes);
}

void host_x_display_opened(void* display) { input::x11::adopt_toolkit_display(static_cast<Display*>(display)); }

// Filled by position, so the order must follow ToolkitHost's fields. Static storage keeps the
// pointer given to a module's entry valid after the call.
const ToolkitHost kHost{host_log, host_write_file, tray::dark_panel, host_x_display_opened};

}  // namespace

core::Result<std::filesystem::path> module_path(std::string_view name) { return core::module_path(name); }

core::Result<std::string> elf_build_id(const std::filesystem::path& file) { return core::elf_build_id(file); }

core::Result<void> check_modules() {
  // Stops at the first failure, so a wrong toolkit module leaves the web panels one unchecked.
  for (const auto& [name, id] : {std::pair{kToolkitModule, expected_toolkit_build_id()},
                                 std::pair{kWebPanelsModule, expected_web_panels_build_id()}}) {
    auto path = module_path(name);
    if (!path) return core::fail(std::move(path.error()));
    if (auto checked = core::check_module(*path, id); !checked) {
      return core::fail(std::move(checked.error()).wrap("arayüz modülü yüklenemedi"));
    }
  }
  return {};
}

namespace {

// The module's entry function, once the module is checked and loaded.
core::Result<void*> open_module(const std::filesystem::path& path, std::string_view build_id, const char* entry) {
  auto function = core::open_module(path, build_id, entry);
  if (!function) return core::fail(std::move(function.error()).wrap("arayüz modülü yüklenemedi"));
  return function;
}

template <class T>
using Loader = core::Result<T*> (*)(const std::filesystem::path&, std::string_view);

// The module beside the program, with a log line when it cannot be had.
template <class T>
core::Result<T*> load_beside(const char* name, std::string_view build_id, Loader<T> load) {
  auto path = module_path(name);
  // A path failure becomes the same result type as a load failure, so one log line covers both.
  auto loaded = path ? load(*path, build_id) : core::Result<T*>(core::fail(std::move(path.error())));
  if (!loaded) log::error(kTarget, "arayüz başlatılamadı", {{"error", loaded.error().full_text()}});
  return loaded;
}

}  // namespace

core::Result<Toolkit*> load_toolkit(const std::filesystem::path& path, std::string_view build_id) {
  auto entry = open_module(path, build_id, kToolkitEntry);
  if (!entry) return core::fail(std::move(entry.error()));
  // The symbol arrives as a bare void*, so nothing but this cast ties it to the signature the
  // module exports.
  return reinterpret_cast<ToolkitEntry>(*entry)(&kHost);
}

core::Result<WebPanels*> load_web_panels(const std::filesystem::path& path, std::string_view build_id) {
  auto entry = open_module(path, build_id, kWebPanelsEntry);
  if (!entry) return core::fail(std::move(entry.error()));
  return reinterpret_cast<WebPanelsEntry>(*entry)(&kHost);
}

core::Result<Toolkit*> interface_toolkit() {
  // A failure is kept too: it is logged once and the load is not tried again in this process.
  static const core::Result<Toolkit*> loaded = load_beside(kToolkitModule, expected_toolkit_build_id(), load_toolkit);
  return loaded;
}

core::Result<WebPanels*> interface_web_panels() {
  static const core::Result<WebPanels*> loaded =
      load_beside(kWebPanelsModule, expected_web_panels_build_id(), load_web_panels);
  return loaded;
}

}  // namespace halvo::desktop
