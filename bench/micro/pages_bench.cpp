// Rendering the main window's whole document, as the window does on every page change, for a
// phone-heavy machine: 50 paired devices, a few of them restricted.

#include <benchmark/benchmark.h>

#include <string>

#include "agent/l10n/l10n.h"
#include "agent/ui/home.h"
#include "agent/ui/page_scripts.h"

namespace {

halvo::ui::HomeSnapshot fifty_devices() {
  halvo::ui::HomeSnapshot snap;
  snap.connection_open = true;
  snap.accessibility_trusted = true;
  snap.computer_name = "Çalışma Masası";
  for (int i = 0; i < 50; ++i) {
    const auto id = "3f2b9c1e-7d44-4a8e-9b0c-" + std::to_string(100000000000 + i);
    snap.paired.push_back({id, "Telefon <" + std::to_string(i) + "> & 'eski'"});
    if (i % 10 == 3) snap.restricted.push_back({id, "Telefon " + std::to_string(i), 125});
  }
  snap.connected_id = snap.paired[0].id;
  snap.update = halvo::updater::View{};
  return snap;
}

void BM_HomePage50Devices(benchmark::State& state) {
  halvo::l10n::set_language("en");
  const auto snap = fifty_devices();
  const halvo::settings::Settings draft;
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto page = halvo::ui::home_with_settings(snap, draft);
    bytes = page.size();
    benchmark::DoNotOptimize(page);
  }
  state.counters["page_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_HomePage50Devices)->Unit(benchmark::kMicrosecond);

// The in-place status update of the same page (what the periodic refresh evaluates).
void BM_RefreshStatus50Devices(benchmark::State& state) {
  halvo::l10n::set_language("en");
  const auto snap = fifty_devices();
  for (auto _ : state) {
    auto script = halvo::ui::refresh_status_script(snap);
    benchmark::DoNotOptimize(script);
  }
}
BENCHMARK(BM_RefreshStatus50Devices)->Unit(benchmark::kMicrosecond);

}  // namespace
