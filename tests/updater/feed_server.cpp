/*
 * Runs an HTTPS server on the loopback address for tests, with a certificate authority made afresh
 * and written to a file for the client to trust. An acceptor thread hands each connection to its
 * own thread, which reads one request, records it, sends the configured route and closes. Routes,
 * counters, open descriptors and the stop flag share one mutex, which is not held during network
 * I/O. Routes can misstate their length, stall or generate large bodies, so clients can be tested
 * against faulty transfers.
 */
#include "updater/feed_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <memory>
#include <stdexcept>

namespace halvo::testutil {
namespace {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Cert = std::unique_ptr<X509, decltype(&X509_free)>;

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("feed server: ") + what);
}

Key ec_key() {
  Key key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"), &EVP_PKEY_free);
  check(key != nullptr, "key generation");
  return key;
}

void add_ext(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX v3;
  // The extension values are literal strings, so no configuration database is needed. Issuer and
  // subject still have to be set for extensions that refer to them.
  X509V3_set_ctx_nodb(&v3);
  X509V3_set_ctx(&v3, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &v3, nid, value);
  check(ext != nullptr && X509_add_ext(cert, ext, -1) == 1, "extension");
  // `X509_add_ext` stores a copy, so this one remains ours to free.
  X509_EXTENSION_free(ext);
}

// Without an issuer the result is a self-signed authority; with one it is a server certificate
// signed by `issuer_key`. It is valid from an hour ago, which tolerates small clock differences,
// until a day ahead.
Cert make_cert(EVP_PKEY* key, const char* cn, X509* issuer, EVP_PKEY* issuer_key, long serial) {
  Cert cert(X509_new(), &X509_free);
  // The field counts from zero, so 2 means X.509 version 3, which extensions require.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
  X509* signer = issuer != nullptr ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  if (issuer == nullptr) {
    add_ext(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    add_ext(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    add_ext(cert.get(), signer, NID_basic_constraints, "CA:FALSE");
    // Clients that connect to an IP address match it against this entry, so the common name alone
    // would not be enough.
    add_ext(cert.get(), signer, NID_subject_alt_name, "IP:127.0.0.1");
  }
  // Signing comes last because the signature covers the names, dates and extensions set above.
  check(X509_sign(cert.get(), issuer_key != nullptr ? issuer_key : key, EVP_sha256()) > 0, "signing");
  return cert;
}

const char* reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Status";
  }
}

bool write_all(SSL* ssl, const char* data, std::size_t size) {
  while (size > 0) {
    // `SSL_write` takes an int length, so large buffers go out in pieces of at most 1 MiB.
    int n = SSL_write(ssl, data, static_cast<int>(std::min<std::size_t>(size, 1 << 20)));
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

// Each byte depends on its offset alone, so any block can be produced without those before it. The
// first term repeats every 256 bytes; the shifted terms make later blocks differ, so misplaced
// data shows up in the hash. Offset 0 gives 0, while offset 4096 gives 7.
char generated_byte(std::uint64_t offset) {
  return static_cast<char>((offset * 131 + (offset >> 12) * 7 + (offset >> 20)) & 0xff);
}

// Hashes the same bytes `respond` sends for a route with this `generated_size`, working in 64 KiB
// blocks so that a huge body need not fit in memory.
std::string generated_sha256(std::uint64_t size) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
  std::string block;
  for (std::uint64_t at = 0; at < size;) {
    const std::uint64_t n = std::min<std::uint64_t>(size - at, 65'536);
    block.resize(n);
    for (std::uint64_t i = 0; i < n; ++i) block[i] = generated_byte(at + i);
    EVP_DigestUpdate(ctx.get(), block.data(), block.size());
    at += n;
  }
  unsigned char digest[32];
  unsigned int length = 0;
  EVP_DigestFinal_ex(ctx.get(), digest, &length);
  std::string hex;
  char two[3];
  for (unsigned i = 0; i < length; ++i) {
    std::snprintf(two, sizeof two, "%02x", digest[i]);
    hex += two;
  }
  return hex;
}

FeedServer::FeedServer(const std::filesystem::path& work_dir) : ca_file_(work_dir / "feed-ca.pem") {
  // A client that hangs up mid-body must end that response, not the test process.
  std::signal(SIGPIPE, SIG_IGN);
  Key ca_key = ec_key();
  Cert ca = make_cert(ca_key.get(), "Halvo Test Feed CA", nullptr, nullptr, 1);
  Key leaf_key = ec_key();
  Cert leaf = make_cert(leaf_key.get(), "127.0.0.1", ca.get(), ca_key.get(), 2);
  {
    FILE* f = std::fopen(ca_file_.c_str(), "w");
    check(f != nullptr && PEM_write_X509(f, ca.get()) == 1, "CA file");
    std::fclose(f);
  }
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  check(ctx != nullptr && SSL_CTX_use_certificate(ctx, leaf.get()) == 1 &&
            SSL_CTX_use_PrivateKey(ctx, leaf_key.get()) == 1,
        "TLS context");
  // The context holds its own references to the certificate and key, so the local owners may
  // release theirs when the constructor ends.
  ctx_ = ctx;

  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port stays 0, which lets the system choose a free one; `getsockname` then reads it back
  // for `port_`.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof addr;
  check(listen_fd_ >= 0 && ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
            ::listen(listen_fd_, 64) == 0 &&
            ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &length) == 0,
        "listen");
  port_ = ntohs(addr.sin_port);
  // Started last, because the thread uses the listening socket and the TLS context straight away.
  acceptor_ = std::thread([this] { accept_loop(); });
}

// Stopping has a fixed order. Shutting down the sockets wakes threads blocked in reads or writes,
// and the notification wakes stalled responses. The acceptor is joined first so that `threads_`
// can no longer grow while it is walked. The mutex must be released before joining, since
// connection threads take it to finish, and the TLS context goes last because they use it.
FeedServer::~FeedServer() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
  }
  stopped_.notify_all();
  ::shutdown(listen_fd_, SHUT_RDWR);
  acceptor_.join();
  for (auto& thread : threads_) thread.join();
  ::close(listen_fd_);
  SSL_CTX_free(static_cast<SSL_CTX*>(ctx_));
}

void FeedServer::set(const std::string& path, Route route) {
  std::lock_guard lock(mutex_);
  routes_[path] = std::move(route);
}

int FeedServer::requests(const std::string& path) const {
  std::lock_guard lock(mutex_);
  auto it = counts_.find(path);
  return it == counts_.end() ? 0 : it->second;
}

std::vector<std::string> FeedServer::last_headers(const std::string& path) const {
  std::lock_guard lock(mutex_);
  auto it = headers_.find(path);
  return it == headers_.end() ? std::vector<std::string>{} : it->second;
}

void FeedServer::accept_loop() {
  for (;;) {
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    // Taken after the blocking accept, so that `stop_` is read under the lock. A connection that
    // arrives during shutdown is closed here; registering it would miss the destructor's sweep
    // over `open_fds_` and could leave its thread blocked.
    std::lock_guard lock(mutex_);
    if (fd < 0 || stop_) {
      if (fd >= 0) ::close(fd);
      return;
    }
    open_fds_.push_back(fd);
    threads_.emplace_back([this, fd] { serve(fd); });
  }
}

void FeedServer::serve(int fd) {
  SSL* ssl = SSL_new(static_cast<SSL_CTX*>(ctx_));
  SSL_set_fd(ssl, fd);
  std::string request;
  if (SSL_accept(ssl) == 1) {
    char buf[4096];
    // Reads up to the blank line that ends the headers. The size test comes before each read, so
    // an endless request is dropped soon after 64 KiB.
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65'536) {
      int n = SSL_read(ssl, buf, sizeof buf);
      if (n <= 0) break;
      request.append(buf, static_cast<std::size_t>(n));
    }
  }
  const auto end = request.find("\r\n\r\n");
  if (end != std::string::npos && request.starts_with("GET ")) {
    // For "GET /a HTTP/1.1" the next space is at index 6, so two characters from index 4 give
    // "/a". A query string would stay part of the path.
    const std::string path = request.substr(4, request.find(' ', 4) - 4);
    std::vector<std::string> lines;
    // Starts after the request line and stops at the blank line. With no headers at all, `at` is
    // already past `end` and the list stays empty.
    for (std::size_t at = request.find("\r\n") + 2; at < end;) {
      const auto next = request.find("\r\n", at);
      lines.push_back(request.substr(at, next - at));
      at = next + 2;
    }
    {
      std::lock_guard lock(mutex_);
      // Recorded before the response goes out, so a client that has its answer can rely on the
      // count including it.
      ++counts_[path];
      headers_[path] = std::move(lines);
    }
    respond(ssl, path);
  }
  SSL_shutdown(ssl);
  SSL_free(ssl);
  std::lock_guard lock(mutex_);
  // Removing and closing happen under one lock. Otherwise the system could reuse the number while
  // it is still listed, and the destructor would shut down an unrelated descriptor.
  open_fds_.erase(std::remove(open_fds_.begin(), open_fds_.end(), fd), open_fds_.end());
  ::close(fd);
}

void FeedServer::respond(void* handle, const std::string& path) {
  SSL* ssl = static_cast<SSL*>(handle);
  Route route;
  {
    std::lock_guard lock(mutex_);
    auto it = routes_.find(path);
    if (it == routes_.end()) {
      route.status = 404;
      route.body = "not found";
    } else {
      // Copied so that the lock is free while sending and `set` can replace the route meanwhile; a
      // response under way keeps the old one.
      route = it->second;
    }
  }
  const std::uint64_t size = route.generated_size.value_or(route.body.size());
  std::string head =
      "HTTP/1.1 " + std::to_string(route.status) + " " + reason(route.status) + "\r\n" + "Connection: close\r\n";
  // A declared length different from the real size simulates a truncated or overlong body. With no
  // length at all, the end of the connection marks the end of the body.
  if (!route.omit_length) head += "Content-Length: " + std::to_string(route.declared_length.value_or(size)) + "\r\n";
  if (route.location) head += "Location: " + *route.location + "\r\n";
  head += "\r\n";
  if (!write_all(ssl, head.data(), head.size())) return;
  // With a size of 100'000 and a stall after 70'000, blocks of 65'536 and 4'464 bytes go out, and
  // then the connection is held open.
  const std::uint64_t limit = std::min(size, route.stall_after.value_or(size));
  std::string block;
  for (std::uint64_t at = 0; at < limit;) {
    const std::uint64_t n = std::min<std::uint64_t>(limit - at, 65'536);
    if (route.generated_size) {
      block.resize(n);
      for (std::uint64_t i = 0; i < n; ++i) block[i] = generated_byte(at + i);
    } else {
      block.assign(route.body, at, n);
    }
    if (!write_all(ssl, block.data(), block.size())) return;
    at += n;
  }
  if (route.stall_after) {
    std::unique_lock lock(mutex_);
    // Waits until the server is destroyed. The condition also covers a stop that was set before
    // the wait began, whose notification would otherwise be missed.
    stopped_.wait(lock, [this] { return stop_; });
  }
}

}  // namespace halvo::testutil
