#pragma once
// The two transfers of an update: the manifest into memory (small and capped), the artifact streamed
// to a partial file, hashed as it is written, and renamed into place only once size and digest match.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "agent/updater/http.h"
#include "agent/updater/platform.h"
#include "core/error.h"
#include "update/manifest.h"

namespace halvo::updater {

inline constexpr std::chrono::seconds kManifestDeadline{30};
inline constexpr std::chrono::seconds kArtifactDeadline{1'800};
inline constexpr std::size_t kChunkBytes = 65'536;

// The raw bytes at `url`, refused when longer than the manifest cap or when the final status is not
// 200 ("manifest HTTP " and the status).
core::Result<std::string> fetch_manifest(HttpClient& http, const std::string& url);

// Called with the integer percentage whenever it changes.
using Progress = std::function<void(std::uint8_t)>;

// The artifact at artifact_path in `dir`, downloaded unless a complete matching copy is already
// there. Every other entry of the download directory is removed first. A failed download leaves no
// partial file.
Outcome<std::filesystem::path> download(HttpClient& http, const std::filesystem::path& dir,
                                        const update::Artifact& artifact, const Progress& progress);

// Whether the file has the artifact's size and SHA-256.
bool file_matches(const std::filesystem::path& path, const update::Artifact& artifact);

}  // namespace halvo::updater
