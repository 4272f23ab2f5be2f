/*
 * Generates, loads, stores and signs with an Ed25519 key through OpenSSL's EVP interface. A key
 * enters through generate or load, which hand a non-null Ed25519 handle to the private
 * constructor; the fixed sizes of 32 and 64 bytes in the other methods rest on that. The handle
 * and the temporary OpenSSL objects are owned by unique_ptr, so early returns release them. Saving
 * encodes the key in memory first and touches the disk only once that has worked.
 */
#include "signing_key.h"

#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/pem.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

namespace halvo::manifest_tool {

namespace {

core::Result<void> write_new_file(const std::filesystem::path& path, std::string_view data, mode_t mode,
                                  bool exclusive) {
  // With O_CREAT, O_EXCL makes the existence check and the creation one atomic step, so an
  // existing file gives EEXIST. Without it the old content is cut to zero length.
  const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (exclusive ? O_EXCL : O_TRUNC);
  // The mode counts only when the file is created, and the process umask can still remove bits
  // from it.
  const int fd = ::open(path.c_str(), flags, mode);
  if (fd < 0) return core::fail(core::Error::from_errno(errno, path.string() + " could not be created"));
  std::size_t done = 0;
  // write may take fewer bytes than offered: if 100 of 119 are taken, the next round starts at
  // offset 100 with 19 left.
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // close may change errno, so the cause of the failed write is kept first.
      const int saved = errno;
      ::close(fd);
      return core::fail(core::Error::from_errno(saved, path.string() + " could not be written"));
    }
    done += static_cast<std::size_t>(n);
  }
  // Some file systems report a delayed write error only at close, so success is not returned
  // before it.
  if (::close(fd) != 0) return core::fail(core::Error::from_errno(errno, path.string() + " could not be written"));
  return {};
}

core::Error openssl_error(const char* what) { return core::Error(core::ErrorKind::Other, what); }

}  // namespace

core::Result<SigningKey> SigningKey::generate() {
  Handle key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), &EVP_PKEY_free);
  if (!key) return core::fail(openssl_error("an Ed25519 key could not be generated"));
  return SigningKey(std::move(key));
}

core::Result<SigningKey> SigningKey::load(const std::filesystem::path& pem_file) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_file(pem_file.c_str(), "rb"), &BIO_free);
  if (!bio) return core::fail(core::Error::from_errno(errno, pem_file.string() + " could not be read"));
  // With no callback and no user data, OpenSSL asks for the passphrase on the terminal if the PEM
  // is encrypted.
  Handle key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr), &EVP_PKEY_free);
  // The PEM reader also accepts other key types, such as RSA, so the type is checked here.
  if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_ED25519) {
    return core::fail(core::ErrorKind::Parse, pem_file.string() + " holds no Ed25519 private key");
  }
  return SigningKey(std::move(key));
}

core::Result<void> SigningKey::save(const std::filesystem::path& path) const {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
  // No cipher is passed, so the PEM is written unencrypted.
  if (!bio || PEM_write_bio_PrivateKey(bio.get(), key_.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    return core::fail(openssl_error("the private key could not be encoded"));
  }
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio.get(), &data);
  // The view points into the memory BIO's own buffer and is valid only while bio lives.
  const std::string_view pem(data, static_cast<std::size_t>(length));
  // The private key goes first: if its path already exists, the function returns before the .pub
  // file is replaced, and an existing pair stays matched.
  if (auto r = write_new_file(path, pem, 0600, /*exclusive=*/true); !r) return r;
  const std::string pub = core::base64_encode(public_key()) + "\n";
  std::filesystem::path pub_path = path;
  pub_path += ".pub";
  return write_new_file(pub_path, pub, 0644, /*exclusive=*/false);
}

std::array<std::uint8_t, 32> SigningKey::public_key() const {
  std::array<std::uint8_t, 32> raw{};
  std::size_t length = raw.size();
  // Cannot fail for an Ed25519 key, which load and generate guarantee.
  EVP_PKEY_get_raw_public_key(key_.get(), raw.data(), &length);
  return raw;
}

core::Result<core::Bytes> SigningKey::sign(std::span<const std::uint8_t> message) const {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  // length goes in as the buffer's capacity and comes back as the number of bytes written, hence
  // the comparison with 64 afterwards.
  core::Bytes signature(64);
  std::size_t length = signature.size();
  // The digest argument stays null because Ed25519 does its own hashing, and OpenSSL supports it
  // only through the one-shot EVP_DigestSign, not through update calls.
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key_.get()) != 1 ||
      EVP_DigestSign(ctx.get(), signature.data(), &length, message.data(), message.size()) != 1 || length != 64) {
    return core::fail(openssl_error("the manifest could not be signed"));
  }
  return signature;
}

}  // namespace halvo::manifest_tool
