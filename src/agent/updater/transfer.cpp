/*
 * Fetches the manifest into memory and the artifact into a file, both through receivers that the
 * HTTP client feeds. A receiver gets the head first and then the body in chunks, and returns false
 * to refuse the rest. `download` first reuses a complete file that still matches; otherwise it
 * streams into the partial path, hashing as it writes. Only `finish` gives the file its final
 * name, after size and digest have matched the artifact.
 */
#include "agent/updater/transfer.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

#include "agent/updater/saved.h"
#include "core/encoding.h"
#include "update/manifest.h"

namespace halvo::updater {
namespace {

namespace fs = std::filesystem;

// An incremental digest. `hex` finalises the context, so it may be called once and no `update` may
// follow it.
class Sha256 {
 public:
  Sha256() : ctx_(EVP_MD_CTX_new(), &EVP_MD_CTX_free) { EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr); }
  void update(std::string_view data) { EVP_DigestUpdate(ctx_.get(), data.data(), data.size()); }
  std::string hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx_.get(), digest, &length);
    return core::hex_encode(std::span<const std::uint8_t>(digest, length));
  }

 private:
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx_;
};

class MemoryReceiver : public HttpReceiver {
 public:
  bool on_head(long status, std::string_view reason, std::optional<std::uint64_t>) override {
    status_ = status;
    reason_ = reason;
    return true;
  }
  bool on_body(std::string_view chunk) override {
    // The limit is tested before appending, so the body never grows past it; one of exactly the
    // limit is accepted. The flag lets `fetch_manifest` tell this stop from a transport error.
    if (body_.size() + chunk.size() > update::kMaxEnvelopeBytes) return too_large_ = true, false;
    body_.append(chunk);
    return true;
  }

  long status_ = 0;
  std::string reason_;
  std::string body_;
  bool too_large_ = false;
};

// Streams the body into the partial file. Keeps the first failure that made it stop.
class FileReceiver : public HttpReceiver {
 public:
  // Keeps references to the artifact and the progress callback, so both must outlive the receiver.
  FileReceiver(fs::path part, const update::Artifact& artifact, const Progress& progress)
      : part_(std::move(part)), artifact_(artifact), progress_(progress) {}
  // Covers every early exit. After a successful `finish` there is no descriptor and `opened_` is
  // false, so nothing is removed.
  ~FileReceiver() override { discard(); }

  bool on_head(long status, std::string_view, std::optional<std::uint64_t> length) override {
    if (status != 200) return stop(Failure::Network);
    // A wrong announced length is refused before the file is created. Without an announced length,
    // the counts in `on_body` and `finish` decide.
    if (length && *length != artifact_.size) return stop(Failure::Verification);
    fd_ = ::open(part_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd_ < 0) return stop(Failure::Disk);
    opened_ = true;
    return true;
  }

  bool on_body(std::string_view chunk) override {
    if (fd_ < 0) return stop(Failure::Network);
    total_ += chunk.size();
    // Checked before writing, so the file never holds more than the expected size, and the
    // percentage below stays within 100.
    if (total_ > artifact_.size) return stop(Failure::Verification);
    sha_.update(chunk);
    if (!write_all(chunk)) return stop(Failure::Disk);
    // Rounds down: 1999 of 2000 bytes is 99, and 100 appears only with the last byte. `published_`
    // starts empty, so even a first value of 0 is reported, and repeats are skipped.
    const auto percent = static_cast<std::uint8_t>(total_ * 100 / artifact_.size);
    if (percent != published_) {
      published_ = percent;
      if (progress_) progress_(percent);
    }
    return true;
  }

  // After the whole body: size, digest, then the data on disk and the file in place.
  Outcome<fs::path> finish(const fs::path& target) {
    if (failure_) return failed(*failure_);
    // The size is compared first, so the digest is finalised only for a body of the right length.
    if (fd_ < 0 || total_ != artifact_.size || sha_.hex() != artifact_.sha256)
      return failed(fail_now(Failure::Verification));
    // The data is flushed before the rename, so that a crash cannot leave the final name on
    // unwritten content. `close` runs even when the flush failed, and the exchange keeps `discard`
    // from closing the descriptor again.
    const bool synced = ::fsync(fd_) == 0;
    const bool closed = ::close(std::exchange(fd_, -1)) == 0;
    if (!synced || !closed) return failed(fail_now(Failure::Disk));
    opened_ = false;  // from here on the file stays where it is, whatever the rename does
    if (::rename(part_.c_str(), target.c_str()) != 0) return failed(Failure::Disk);
    return target;
  }

  std::optional<Failure> failure() const { return failure_; }

  // Closes and removes the partial file (after any failure).
  void discard() {
    // Both exchanges make a second call harmless, which matters because `download` calls this and
    // the destructor does so again.
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
    if (std::exchange(opened_, false)) ::unlink(part_.c_str());
  }

 private:
  bool stop(Failure kind) {
    // The first failure wins, since later ones may only follow from it.
    if (!failure_) failure_ = kind;
    return false;
  }
  Failure fail_now(Failure kind) {
    stop(kind);
    discard();
    return kind;
  }
  bool write_all(std::string_view data) {
    while (!data.empty()) {
      // A write may take only part of the data, so the loop goes on with the rest. A result of 0
      // counts as failure, which prevents an endless loop.
      ssize_t n = ::write(fd_, data.data(), data.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  fs::path part_;
  const update::Artifact& artifact_;
  const Progress& progress_;
  int fd_ = -1;
  bool opened_ = false;
  std::uint64_t total_ = 0;
  Sha256 sha_;
  std::optional<std::uint8_t> published_;
  std::optional<Failure> failure_;
};

// Leaves at most the finished target in the directory. Leftover partial files go too, so an
// interrupted download starts again from the first byte.
void remove_others(const fs::path& download_dir, const fs::path& target) {
  std::error_code ec;
  for (auto it = fs::directory_iterator(download_dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    if (it->path() == target) continue;
    std::error_code ignored;
    fs::remove_all(it->path(), ignored);
  }
}

}  // namespace

core::Result<std::string> fetch_manifest(HttpClient& http, const std::string& url) {
  MemoryReceiver receiver;
  HttpRequest request{url, {"Cache-Control: no-cache"}, kManifestDeadline};
  auto status = http.get(request, receiver);
  // Asked before the status, so an oversized body is reported as such whatever `get` returned.
  if (receiver.too_large_) return core::fail(core::ErrorKind::Other, "manifest is too large");
  if (!status) return core::fail(std::move(status.error()));
  if (*status != 200) {
    std::string text = "manifest HTTP " + std::to_string(*status);
    if (!receiver.reason_.empty()) text += " " + receiver.reason_;
    return core::fail(core::ErrorKind::Other, std::move(text));
  }
  return std::move(receiver.body_);
}

bool file_matches(const fs::path& path, const update::Artifact& artifact) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  Sha256 sha;
  std::vector<char> block(kChunkBytes);
  std::uint64_t total = 0;
  bool ok = true;
  for (;;) {
    ssize_t n = ::read(fd, block.data(), block.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    total += static_cast<std::uint64_t>(n);
    // Stops at the first block beyond the expected size, so a much larger file is not read to its
    // end.
    if (total > artifact.size) {
      ok = false;
      break;
    }
    sha.update(std::string_view(block.data(), static_cast<std::size_t>(n)));
  }
  ::close(fd);
  return ok && total == artifact.size && sha.hex() == artifact.sha256;
}

Outcome<fs::path> download(HttpClient& http, const fs::path& dir, const update::Artifact& artifact,
                           const Progress& progress) {
  const fs::path target = artifact_path(dir, artifact);
  if (!create_private_dirs(target.parent_path())) return failed(Failure::Disk);
  remove_others(target.parent_path(), target);
  if (file_matches(target, artifact)) return target;

  FileReceiver receiver(partial_path(target), artifact, progress);
  HttpRequest request{artifact.url, {}, kArtifactDeadline};
  auto status = http.get(request, receiver);
  // The receiver's own reason comes first: a full disk or a wrong size would otherwise be reported
  // as a network failure.
  if (auto kind = receiver.failure()) {
    receiver.discard();
    return failed(*kind);
  }
  if (!status || *status != 200) {
    receiver.discard();
    return failed(Failure::Network);
  }
  return receiver.finish(target);
}

}  // namespace halvo::updater
