// The five records the agent reads at start, each replaced by something that is no record of a
// sane size: a link to /dev/zero, a pipe, and a valid record padded past its limit. Each is handled
// by that record's own rule for a damaged file, at once and without reading it whole, and none is
// written over by loading.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

#include "agent/settings/settings.h"
#include "agent/state/app_state.h"
#include "agent/state/pair_gate.h"
#include "agent/trust/identity.h"
#include "agent/trust/pair_store.h"
#include "agent/updater/saved.h"
#include "fakes/memory_credential_store.h"
#include "fakes/recording_input_backend.h"
#include "support/temp_dir.h"

namespace halvo {
namespace {

namespace fs = std::filesystem;

enum class Damage { LinkToDevZero, Pipe, Oversized };

struct Record {
  const char* file;  // in the data folder
  std::size_t limit;
  // Writes a valid record whose loading gives something other than the damaged-file rule.
  std::function<void(const fs::path&)> write_valid;
  // Loads the record as the agent does; true when the outcome is the damaged-file rule's.
  std::function<bool(const fs::path&)> handled_as_damaged;
};

class DamagedRecords : public ::testing::TestWithParam<Damage> {
 protected:
  void damage(const fs::path& path, std::size_t limit) {
    switch (GetParam()) {
      case Damage::LinkToDevZero:
        fs::remove(path);
        fs::create_symlink("/dev/zero", path);
        break;
      case Damage::Pipe:
        fs::remove(path);
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
        break;
      case Damage::Oversized: {
        // Trailing white space keeps it valid JSON: only its size is wrong.
        std::ofstream out(path, std::ios::app);
        out << std::string(limit + 1 - fs::file_size(path), ' ');
        break;
      }
    }
  }

  // What is there after loading: the link's target, the kind, or the size.
  static std::string fingerprint(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return "missing";
    if (S_ISLNK(st.st_mode)) return "link to " + fs::read_symlink(path).string();
    if (S_ISFIFO(st.st_mode)) return "pipe";
    return "file of " + std::to_string(st.st_size);
  }

  std::shared_ptr<state::AppState> state_over(const fs::path& dir) {
    state::AppState::Parts parts{trust::Identity{},
                                 trust::PairStore(dir / "paired.json"),
                                 settings::Settings{},
                                 std::make_shared<fakes::RecordingInputBackend>(),
                                 [](std::function<void()>) {},
                                 nullptr};
    return state::AppState::create(std::move(parts));
  }

  fakes::MemoryCredentialStore credentials;
};

TEST_P(DamagedRecords, EachIsHandledByItsOwnRuleAndKept) {
  const Record records[] = {
      {"settings.json", settings::kMaxSettingsBytes,
       [](const fs::path& dir) {
         settings::Settings english;
         english.language = "en";
         ASSERT_TRUE(english.save(dir));
       },
       // The defaults, the file left for the next save to replace.
       [](const fs::path& dir) { return settings::Settings::load(dir) == settings::Settings{}; }},
      {"paired.json", trust::kMaxPairedBytes,
       [](const fs::path& dir) {
         trust::PairStore store(dir / "paired.json");
         ASSERT_TRUE(store.remember("phone-1", "Telefon", trust::PairStore::random_token()));
       },
       // An error that stops the start: the paired phones are not silently forgotten.
       [](const fs::path& dir) { return !trust::PairStore::load(dir); }},
      {"identity.json", trust::kMaxIdentityBytes,
       [this](const fs::path& dir) { ASSERT_TRUE(trust::Identity::open(dir, credentials, std::string("Masa"))); },
       // An error, never a new identity that would break every paired phone.
       [this](const fs::path& dir) {
         return !trust::Identity::open(dir, credentials, std::string("Masa")) &&
                !fs::exists(dir / "identity.unrecoverable.json");
       }},
      {"pairing-limits.json", state::kMaxLimitsBytes,
       [](const fs::path& dir) {
         std::ofstream(dir / "pairing-limits.json")
             << R"({"phone-1":{"name":"","denied_unix_ms":[],"until_unix_ms":0,"level":0}})";
       },
       // Connections off until the user turns them on again.
       [this](const fs::path& dir) { return !state_over(dir)->connections_enabled(); }},
      {"updates/state.json", updater::kMaxStateBytes,
       [](const fs::path& dir) {
         updater::Saved saved;
         saved.highest_sequence = 5;
         ASSERT_TRUE(updater::save(dir / "updates", saved));
       },
       // The saved state starts afresh.
       [](const fs::path& dir) { return updater::load_saved(dir / "updates") == updater::Saved{}; }},
  };
  for (const Record& record : records) {
    SCOPED_TRACE(record.file);
    halvo::testing::TempDir temp;
    const fs::path dir = temp.path();
    record.write_valid(dir);
    ASSERT_FALSE(record.handled_as_damaged(dir)) << "the valid record loads";
    damage(dir / record.file, record.limit);
    const std::string before = fingerprint(dir / record.file);
    EXPECT_TRUE(record.handled_as_damaged(dir));
    EXPECT_EQ(fingerprint(dir / record.file), before);
  }
}

INSTANTIATE_TEST_SUITE_P(Damage, DamagedRecords,
                         ::testing::Values(Damage::LinkToDevZero, Damage::Pipe, Damage::Oversized),
                         [](const auto& info) {
                           switch (info.param) {
                             case Damage::LinkToDevZero: return "LinkToDevZero";
                             case Damage::Pipe: return "Pipe";
                             case Damage::Oversized: return "Oversized";
                           }
                           return "";
                         });

}  // namespace
}  // namespace halvo
