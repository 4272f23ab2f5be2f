/*
 * Turns the updater's record into JSON and back, and places its files under the update directory.
 * On the way out, `save` passes the text of `saved_json` to `write_atomic`, which creates missing
 * directories before replacing the file. On the way in, `load_saved` hands the text to
 * `parse_saved`, where each member is paired with a reader for its type. Writer and parser name
 * the members separately, so a new field has to be added to both. An empty optional is written as
 * null, and the readers of optionals turn null back into empty.
 */
#include "agent/updater/saved.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <utility>

#include "core/files.h"
#include "core/json.h"
#include "update/verify.h"

namespace halvo::updater {
namespace {

namespace fs = std::filesystem;
using core::Json;

Json text_or_null(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

core::Error bad(std::string_view member) {
  return core::Error(core::ErrorKind::Parse, "state.json geçersiz: " + std::string(member));
}

// Reads one optional member into `out`; absent leaves the default.
template <class T, class Read>
core::Result<void> member(const Json& object, std::string_view name, T& out, Read read) {
  // An absent member counts as success, so a record that lacks a field still loads. A present one
  // with the wrong type fails the parse.
  auto it = object.find(name);
  if (it == object.end()) return {};
  if (!read(*it, out)) return core::fail(bad(name));
  return {};
}

bool read_u64(const Json& v, std::uint64_t& out) {
  // Negative numbers, fractions and null are all refused here, unlike null in the optional
  // readers.
  if (!v.is_number_unsigned()) return false;
  out = v.get<std::uint64_t>();
  return true;
}

bool read_u32(const Json& v, std::uint32_t& out) {
  std::uint64_t n = 0;
  // Reads at 64 bits first so that an oversized value is refused, not truncated: 4294967296 would
  // otherwise become 0.
  if (!read_u64(v, n) || n > UINT32_MAX) return false;
  out = static_cast<std::uint32_t>(n);
  return true;
}

bool read_text(const Json& v, std::optional<std::string>& out) {
  if (v.is_null()) return out.reset(), true;
  if (!v.is_string()) return false;
  out = v.get<std::string>();
  return true;
}

bool read_failure(const Json& v, std::optional<Failure>& out) {
  if (v.is_null()) return out.reset(), true;
  if (!v.is_string()) return false;
  out = parse_failure(v.get<std::string>());
  // An unknown name leaves `out` empty, and that must fail: an empty value would look like a
  // record without a failure.
  return out.has_value();
}

// All three members are required.
bool read_pending(const Json& v, std::optional<Pending>& out) {
  if (v.is_null()) return out.reset(), true;
  if (!v.is_object()) return false;
  auto version = v.find("version");
  auto app = v.find("app");
  auto open = v.find("open_window");
  if (version == v.end() || app == v.end() || open == v.end()) return false;
  // Types are checked before any `get`, so `out` is assigned only once the whole object is known
  // to be good.
  if (!version->is_string() || !app->is_string() || !open->is_boolean()) return false;
  out = Pending{version->get<std::string>(), fs::path(app->get<std::string>()), open->get<bool>()};
  return true;
}

}  // namespace

// A variable that is set but empty counts as unset, so the build's own address is used.
Feed build_feed() {
  const char* base = std::getenv("HALVO_UPDATE_BASE_URL");
  return Feed{update::kTrustedKeys,
              base != nullptr && *base != '\0' ? std::string(base) : std::string(update::build::kBaseUrl),
              std::string(update::build::kPlatform)};
}

std::string saved_json(const Saved& s) {
  Json pending(nullptr);
  if (s.pending) {
    pending = Json::object();
    pending["version"] = s.pending->version;
    pending["app"] = s.pending->app.string();
    pending["open_window"] = s.pending->open_window;
  }
  Json j = Json::object();
  j["feed_platform"] = text_or_null(s.feed_platform);
  j["highest_sequence"] = s.highest_sequence;
  j["last_check"] = s.last_check;
  j["attempt_version"] = text_or_null(s.attempt_version);
  j["failures"] = s.failures;
  j["retry_at"] = s.retry_at;
  j["last_failure"] = s.last_failure ? Json(std::string(name(*s.last_failure))) : Json(nullptr);
  j["pending"] = std::move(pending);
  j["prompt_after"] = s.prompt_after;
  j["window_prompted_at"] = s.window_prompted_at;
  j["just_updated"] = text_or_null(s.just_updated);
  j["confirmation_version"] = text_or_null(s.confirmation_version);
  return core::dump_json(j, 2);
}

core::Result<Saved> parse_saved(std::string_view text) {
  auto json = core::parse_json(text);
  if (!json) return core::fail(std::move(json.error()));
  if (!json->is_object()) return core::fail(bad("kök"));
  const Json& j = *json;
  Saved s;
  // All members are read before the results are looked at, and the first failure in this order is
  // the one reported. `s` is returned only when every step succeeded, so a half-filled record
  // never leaves.
  core::Result<void> steps[] = {
      member(j, "feed_platform", s.feed_platform, read_text),
      member(j, "highest_sequence", s.highest_sequence, read_u64),
      member(j, "last_check", s.last_check, read_u64),
      member(j, "attempt_version", s.attempt_version, read_text),
      member(j, "failures", s.failures, read_u32),
      member(j, "retry_at", s.retry_at, read_u64),
      member(j, "last_failure", s.last_failure, read_failure),
      member(j, "pending", s.pending, read_pending),
      member(j, "prompt_after", s.prompt_after, read_u64),
      member(j, "window_prompted_at", s.window_prompted_at, read_u64),
      member(j, "just_updated", s.just_updated, read_text),
      member(j, "confirmation_version", s.confirmation_version, read_text),
  };
  for (auto& step : steps) {
    if (!step) return core::fail(std::move(step.error()));
  }
  return s;
}

// A damaged or oversized file gives the same default record as a missing one; the caller cannot
// tell them apart.
Saved load_saved(const fs::path& dir) {
  auto text = core::read_file_limited(dir / kStateFile, kMaxStateBytes);
  if (!text) return Saved{};
  auto saved = parse_saved(*text);
  return saved ? *saved : Saved{};
}

core::Result<void> save(const fs::path& dir, const Saved& saved) {
  return write_atomic(dir / kStateFile, saved_json(saved));
}

// Works from the top down by recursion: for a/b/c with only a present, it makes a/b and then
// a/b/c. The recursion ends at an existing directory, an empty path or a root that is its own
// parent. Directories that already exist keep their mode.
core::Result<void> create_private_dirs(const fs::path& dir) {
  if (dir.empty()) return {};
  std::error_code ec;
  if (fs::is_directory(dir, ec)) return {};
  if (dir.has_parent_path() && dir.parent_path() != dir) {
    if (auto made = create_private_dirs(dir.parent_path()); !made) return made;
  }
  // EEXIST is accepted because another process may create the directory after the check above.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return core::fail(core::Error::from_errno(errno, "dizin oluşturulamadı (" + dir.string() + ")"));
  }
  return {};
}

core::Result<void> write_atomic(const fs::path& path, std::string_view bytes) {
  if (auto made = create_private_dirs(path.parent_path()); !made) return made;
  return core::write_atomic(path, bytes, 0600);
}

// The signature is checked anew on every load, so an altered file on disk yields nothing. A
// sequence equal to `min_sequence` passes: with 7, a manifest of 7 is returned and one of 6 is
// not.
std::optional<update::Manifest> load_manifest(const fs::path& dir, std::uint64_t min_sequence, const Feed& feed) {
  auto bytes = core::read_file_limited(dir / kManifestFile, update::kMaxEnvelopeBytes);
  if (!bytes) return std::nullopt;
  auto manifest = update::verify_for_platform(*bytes, feed.trusted_keys, 0, false, feed.platform, feed.base_url);
  if (!manifest || manifest->sequence < min_sequence) return std::nullopt;
  return std::move(*manifest);
}

fs::path artifact_path(const fs::path& dir, const update::Artifact& artifact) {
  return dir / kDownloadDir / std::string(update::file_name(artifact.url));
}

// Only the last extension changes, so app.tar.gz becomes app.tar.part. The result stays in the
// target's directory, which lets the final rename happen within one file system.
fs::path partial_path(const fs::path& target) {
  fs::path part = target;
  return part.replace_extension("part");
}

}  // namespace halvo::updater
