#pragma once
// Errors are values: a kind, a display text and an optional cause, forming a chain from the outermost
// context to the root failure. Callers choose what the user sees by asking whether an error is, or
// wraps, a given kind (`is`), so every layer of added context keeps the kinds underneath visible.

#include <memory>
#include <string>
#include <string_view>
#include <system_error>

#include <tl/expected.hpp>

namespace halvo::core {

enum class ErrorKind {
  Other,                 // no kind of its own; a layer of context or a plain failure
  Io,                    // an operating-system error; `os_code` holds the errno value
  NotFound,              // derived from Io: ENOENT
  AddressInUse,          // derived from Io: EADDRINUSE
  PermissionDenied,      // derived from Io: EACCES / EPERM
  Parse,                 // a file or message that could not be read as its format
  Decode,                // bytes from the network that are not a valid message
  Keychain,              // the system credential store failed
  MissingPrivateKey,     // the identity exists but its key is gone
  InconsistentIdentity,  // the identity's parts do not belong together
  AlreadyRunning,        // another agent holds the single-instance lock
  Cancelled,
  Timeout,
};

class [[nodiscard]] Error {
 public:
  Error(ErrorKind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

  // An operating-system error with the given context text (e.g. "settings.json yazılamadı").
  static Error os(std::error_code code, std::string text);
  static Error from_errno(int errno_value, std::string text);

  ErrorKind kind() const { return kind_; }
  // The text of this layer alone, as a user or a log should see it.
  const std::string& text() const { return text_; }
  // This layer and every cause, joined with ": ".
  std::string full_text() const;
  const Error* cause() const { return cause_.get(); }
  // The errno-based code of this layer, empty unless kind() is Io.
  std::error_code os_code() const { return os_code_; }

  // Whether this error or any of its causes is of the given kind. Io errors also answer for the
  // kinds derived from their code (NotFound, AddressInUse, PermissionDenied).
  bool is(ErrorKind kind) const;

  // A new error with `context` as its text and this error as its cause; the kind is Other.
  Error wrap(std::string context) const&;
  Error wrap(std::string context) &&;
  // The same, with an explicit kind for the new outer layer.
  Error wrap(ErrorKind kind, std::string context) const&;

 private:
  bool is_layer(ErrorKind kind) const;

  ErrorKind kind_;
  std::string text_;
  std::error_code os_code_;
  std::shared_ptr<const Error> cause_;
};

// tl::expected is not [[nodiscard]], so a dropped result would hide its error. Every result of this
// code base is this thin type over it: dropping one does not compile with -Werror. A result that may
// really be ignored is cast to void, with a comment saying why.
template <class T, class E>
class [[nodiscard]] Expected : public tl::expected<T, E> {
  using Base = tl::expected<T, E>;

 public:
  using Base::Base;
  using Base::operator=;
  Expected() = default;
  // The monadic members (and_then, map, ...) return the plain type; it converts back.
  Expected(const Base& other) : Base(other) {}
  Expected(Base&& other) : Base(std::move(other)) {}
};

// One result per kind of error a boundary reports: this chain of texts here, a manifest's verdict
// (update::Result), an update attempt's failure kind (updater::Outcome).
template <class T>
using Result = Expected<T, Error>;

inline tl::unexpected<Error> fail(Error e) { return tl::unexpected<Error>(std::move(e)); }
inline tl::unexpected<Error> fail(ErrorKind kind, std::string text) {
  return tl::unexpected<Error>(Error(kind, std::move(text)));
}

template <class T>
Result<T> wrap(Result<T> r, std::string context) {
  if (r) return r;
  return fail(std::move(r.error()).wrap(std::move(context)));
}

}  // namespace halvo::core
