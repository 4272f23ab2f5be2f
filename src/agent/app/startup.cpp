#include "agent/app/startup.h"

#include <optional>
#include <string>
#include <utility>

#include "agent/app/data_dir.h"
#include "agent/desktop/dialog.h"
#include "agent/l10n/l10n.h"
#include "agent/system/diagnostics.h"
#include "agent/trust/credential_store.h"
#include "agent/trust/identity.h"
#include "agent/trust/keychain_notice.h"
#include "agent/trust/pair_store.h"
#include "agent/trust/system_name.h"
#include "core/files.h"
#include "input/system_backend.h"

namespace halvo::app {
namespace {

// The state's view of the run's latency capture.
class DiagnosticsTiming final : public state::InputTiming {
 public:
  explicit DiagnosticsTiming(std::shared_ptr<diagnostics::Diagnostics> diagnostics)
      : diagnostics_(std::move(diagnostics)) {}
  bool capture_active() const override { return diagnostics_->capture_active(); }
  void backend(std::optional<state::TimePoint> start) override { diagnostics_->backend(start); }

 private:
  std::shared_ptr<diagnostics::Diagnostics> diagnostics_;
};

// Only a capture armed at this start ever runs; without one the state skips the hooks entirely.
std::shared_ptr<state::InputTiming> armed_input_timing(const std::shared_ptr<diagnostics::Diagnostics>& diagnostics) {
  if (!diagnostics::capture_active(diagnostics.get())) return nullptr;
  return std::make_shared<DiagnosticsTiming>(diagnostics);
}

}  // namespace

// The settings are read and the language set before the directory is created, so that even the
// failure to create it is reported in the user's language. A missing directory yields the defaults.
core::Result<DataDir> prepare_data_dir() {
  auto dir = data_dir();
  if (!dir) return core::fail(std::move(dir.error()));
  auto settings = settings::Settings::load(*dir);
  l10n::set_language(settings.language ? std::optional<std::string_view>(*settings.language) : std::nullopt);
  if (auto made = core::create_private_dir(*dir); !made) {
    // The cause keeps its operating-system kind, which decides the sentence the user sees.
    return core::fail(
        std::move(made.error())
            .wrap(std::string(l10n::text("Uygulama klasörü oluşturulamadı.", "Could not create the app folder."))));
  }
  return DataDir{std::move(*dir), std::move(settings)};
}

core::Result<Next> keychain_notice(const std::filesystem::path& dir, settings::Settings& settings) {
  if (settings.keychain_notice_seen) return Next::Continue;
  auto dialogs = desktop::system_dialogs();
  switch (trust::explain_keychain(*dialogs)) {
    case trust::KeychainNotice::Declined: return Next::EndQuietly;
    case trust::KeychainNotice::Skipped: return Next::Continue;
    case trust::KeychainNotice::Acknowledged: break;
  }
  settings.keychain_notice_seen = true;
  if (auto saved = settings.save(dir); !saved) return core::fail(std::move(saved.error()));
  return Next::Continue;
}

core::Result<Shared> open_shared_state(const std::filesystem::path& dir, settings::Settings settings,
                                       state::Defer defer, std::shared_ptr<diagnostics::Diagnostics> diagnostics,
                                       std::function<void()> on_display_lost) {
  auto credentials = trust::system_credential_store();
  auto identity = trust::Identity::open(dir, *credentials, trust::system_name());
  if (!identity) return core::fail(std::move(identity.error()));
  auto store = trust::PairStore::load(dir);
  if (!store) return core::fail(std::move(store.error()));

  Shared shared;
  shared.input = input::system_backend(std::move(on_display_lost));
  shared.state =
      state::AppState::create(state::AppState::Parts{std::move(*identity), std::move(*store), std::move(settings),
                                                     shared.input, std::move(defer), armed_input_timing(diagnostics)});
  shared.diagnostics = std::move(diagnostics);
  return shared;
}

}  // namespace halvo::app
