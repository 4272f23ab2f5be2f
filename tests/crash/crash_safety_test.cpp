// Every file the agent writes, saved by a process that is killed with SIGKILL at a random moment:
// whatever moment that is, the file must load afterwards (the old or the new content, never a part).

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "agent/settings/settings.h"
#include "agent/state/app_state.h"
#include "agent/state/pair_gate.h"
#include "agent/trust/identity.h"
#include "agent/trust/pair_store.h"
#include "core/files.h"
#include "crash/kill_loop.h"
#include "fakes/memory_credential_store.h"
#include "state/state_harness.h"
#include "support/temp_dir.h"

namespace halvo {
namespace {

namespace fs = std::filesystem;

constexpr int kIterations = 100;

// Every kill leaves a loadable file, and that file is the work of the killed child: `save` writes
// different content for every n, so a file left unchanged would mean a save was lost.
void expect_passes(const fs::path& file, const std::function<bool(int)>& save,
                   const std::function<std::string()>& check) {
  const testutil::KillLoopResult result =
      testutil::kill_during_saves({.iterations = kIterations, .file = file}, save, check);
  EXPECT_EQ(result.passed, kIterations);
  EXPECT_EQ(result.changed, result.passed);
}

std::string read_or_empty(const fs::path& path) {
  auto text = core::read_file(path);
  return text ? *text : std::string();
}

TEST(SettingsSave, KilledMidSaveLeavesALoadableFile) {
  halvo::testing::TempDir dir;
  ASSERT_TRUE(settings::Settings{}.save(dir.path()));
  auto save = [&](int n) {
    settings::Settings settings;
    settings.port = static_cast<std::uint16_t>(1024 + n % 60000);
    settings.language = n % 2 == 0 ? "tr" : "en";
    return settings.save(dir.path()).has_value();
  };
  auto check = [&]() -> std::string {
    if (!settings::Settings::parse(read_or_empty(dir.path() / "settings.json"))) return "settings.json does not parse";
    return {};
  };
  expect_passes(dir.path() / "settings.json", save, check);
}

TEST(PairStoreSave, KilledMidSaveLeavesALoadableFile) {
  halvo::testing::TempDir dir;
  ASSERT_TRUE(trust::PairStore(dir.path() / "paired.json").save());
  auto save = [&](int n) {
    // Each child starts from the file as the last one left it, as a restarted agent would.
    auto store = trust::PairStore::load(dir.path());
    if (!store) return false;
    if (n % 4 == 3) {
      store->forget("phone-" + std::to_string((n / 4) % 3));
      return store->save().has_value();
    }
    return store
        ->remember("phone-" + std::to_string(n % 3), "Telefon " + std::to_string(n), "token-" + std::to_string(n))
        .has_value();
  };
  auto check = [&]() -> std::string {
    auto store = trust::PairStore::load(dir.path());
    return store ? std::string() : store.error().full_text();
  };
  expect_passes(dir.path() / "paired.json", save, check);
}

TEST(PairingLimitsSave, KilledMidSaveLeavesALoadableFile) {
  testutil::StateHarness harness;
  harness.make()->persist_pairing(state::TimePoint{}, 0);
  auto save = [&](int n) {
    // A fresh state per child: creating one loads the file, which the previous kill may have left.
    static auto app = harness.make();
    // A minute apart, so that no phone reaches a lockout and every denial changes the file.
    const auto now = state::TimePoint(std::chrono::seconds(61) * n);
    app->note_pairing_denied("phone-" + std::to_string(n % 7), now, 1'700'000'000'000 + 61'000ULL * n);
    return true;
  };
  auto check = [&]() -> std::string {
    auto gates = state::parse_stored_gates(read_or_empty(harness.limits_file()));
    return gates ? std::string() : gates.error().full_text();
  };
  expect_passes(harness.limits_file(), save, check);
}

TEST(IdentityCreate, KilledMidCreateLeavesALoadableFile) {
  halvo::testing::TempDir dir;
  // Also loads OpenSSL's providers before the fork, which would otherwise cost every child more than
  // the whole kill window.
  fakes::MemoryCredentialStore first;
  ASSERT_TRUE(trust::Identity::open(dir.path(), first, "Masa"));
  auto save = [&](int) {
    // Without its key, and with no phone paired, the identity is replaced: identity.json is written
    // again over the previous one in every round.
    fakes::MemoryCredentialStore credentials;
    return trust::Identity::open(dir.path(), credentials, "Masa").has_value();
  };
  auto check = [&]() -> std::string {
    // The key is in no store the child left behind; a store that refuses to be read lets the load get
    // exactly as far as the end of identity.json.
    fakes::MemoryCredentialStore refusing;
    refusing.fail_reads = true;
    auto loaded = trust::Identity::open(dir.path(), refusing, "Masa");
    if (loaded) return "loaded without a key";
    if (!loaded.error().is(core::ErrorKind::Keychain)) return loaded.error().full_text();
    return {};
  };
  expect_passes(dir.path() / "identity.json", save, check);
}

}  // namespace
}  // namespace halvo
