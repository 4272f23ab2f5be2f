#pragma once
// The start-up's phases before the runtime exists, one function each, in the order `run` calls
// them. Each returns what the next needs; a failure is the error that ends the start-up.

#include <filesystem>
#include <functional>
#include <memory>

#include "agent/settings/settings.h"
#include "agent/state/app_state.h"
#include "agent/system/diagnostics.h"
#include "core/error.h"
#include "input/event_backend.h"

namespace halvo::app {

struct DataDir {
  std::filesystem::path path;
  settings::Settings settings;  // as read before the directory was created
};

// The data directory, its settings and the interface language, then the directory itself.
core::Result<DataDir> prepare_data_dir();

enum class Next { Continue, EndQuietly };

// The keychain notice, shown until the user has acknowledged it once. An acknowledgement is saved
// at once (a failed save is fatal); a refusal ends the start-up quietly; without a display the
// notice waits for a later start.
core::Result<Next> keychain_notice(const std::filesystem::path& dir, settings::Settings& settings);

// The shared state and the input backend it owns (kept here as well, since the server and the
// announcement ask it about the accessibility permission).
struct Shared {
  std::shared_ptr<state::AppState> state;
  std::shared_ptr<input::EventBackend> input;
  std::shared_ptr<diagnostics::Diagnostics> diagnostics;
};

// Identity, paired devices, the input backend and the state built from them. `defer` is where the
// state runs deferred cancellations (the runtime); `diagnostics` is the run's latency capture;
// `on_display_lost` is the input backend's (see input::system_backend).
core::Result<Shared> open_shared_state(const std::filesystem::path& dir, settings::Settings settings,
                                       state::Defer defer, std::shared_ptr<diagnostics::Diagnostics> diagnostics,
                                       std::function<void()> on_display_lost = {});

}  // namespace halvo::app
