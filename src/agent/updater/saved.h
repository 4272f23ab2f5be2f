#pragma once
// What the updater keeps across restarts, and the files of the update directory:
//
//   updates/state.json     the Saved record, two-space indented, every member in a fixed order
//   updates/manifest.json  the last accepted manifest envelope, byte for byte as downloaded
//   updates/health.json    the version text a freshly updated agent writes (read by the helper)
//   updates/download/      the artifact, downloading (".part") or complete; at most one file
//
// Directories the updater makes get mode 0700; its files 0600. Every file is
// replaced through a flushed temporary sibling and a rename, so a crash never leaves a torn record.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "agent/updater/failure.h"
#include "core/error.h"
#include "update/manifest.h"

namespace halvo::updater {

inline constexpr std::string_view kStateFile = "state.json";
inline constexpr std::string_view kManifestFile = "manifest.json";
inline constexpr std::string_view kHealthFile = "health.json";
// Records of a few hundred bytes (a pending update holds one path); larger ones are damaged.
inline constexpr std::size_t kMaxStateBytes = 64 * 1024;
inline constexpr std::size_t kMaxHealthBytes = 4 * 1024;
inline constexpr std::string_view kDownloadDir = "download";

// An installation handed to the helper and not yet confirmed by a start of the new version.
struct Pending {
  std::string version;        // the version being installed
  std::filesystem::path app;  // the application bundle being replaced
  bool open_window = false;   // whether the relaunched agent opens its window

  bool operator==(const Pending&) const = default;
};

struct Saved {
  std::optional<std::string> feed_platform;
  std::uint64_t highest_sequence = 0;  // replay guard: the highest manifest sequence ever accepted
  std::uint64_t last_check = 0;        // Unix seconds
  std::optional<std::string> attempt_version;
  std::uint32_t failures = 0;  // for attempt_version, 0 to 3; 3 stops automatic attempts
  std::uint64_t retry_at = 0;  // Unix seconds
  std::optional<Failure> last_failure;
  std::optional<Pending> pending;
  std::uint64_t prompt_after = 0;  // Unix seconds
  std::uint64_t window_prompted_at = 0;
  std::optional<std::string> just_updated;
  std::optional<std::string> confirmation_version;

  bool operator==(const Saved&) const = default;
};

// What the updater trusts and where it looks. The keys are fixed when the program is built, never read
// at run time; the base URL is the build's unless HALVO_UPDATE_BASE_URL names another server, which
// cannot weaken the signature check since only the keys decide what is trusted.
struct Feed {
  std::span<const std::string_view> trusted_keys;
  std::string base_url;
  std::string platform;
};

// This build's keys and platform, and the base URL as described above.
Feed build_feed();

// The Saved record as text: two-space indentation, every member, in the order of the struct.
std::string saved_json(const Saved& saved);
// Missing members take their defaults and unknown ones are ignored; a member given twice, a wrong
// type or an unknown failure name makes the whole text unreadable.
core::Result<Saved> parse_saved(std::string_view text);

// state.json of `dir`, or the all-default record when it is missing or unreadable.
Saved load_saved(const std::filesystem::path& dir);
core::Result<void> save(const std::filesystem::path& dir, const Saved& saved);

// Creates the parent (0700, with parents) and replaces `path` with `bytes` atomically (0600).
core::Result<void> write_atomic(const std::filesystem::path& path, std::string_view bytes);
// Creates `dir` and every missing parent with mode 0700.
core::Result<void> create_private_dirs(const std::filesystem::path& dir);

// The saved manifest.json of `dir`, verified for the feed's platform without the expiry test, when
// its sequence is at least `min_sequence`; nothing otherwise.
std::optional<update::Manifest> load_manifest(const std::filesystem::path& dir, std::uint64_t min_sequence,
                                              const Feed& feed = build_feed());

// Where `artifact` is kept once downloaded: download/<file name of its URL> in `dir`.
std::filesystem::path artifact_path(const std::filesystem::path& dir, const update::Artifact& artifact);
// The same path while it downloads: its last extension replaced by "part".
std::filesystem::path partial_path(const std::filesystem::path& target);

}  // namespace halvo::updater
