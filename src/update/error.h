#pragma once
// The one failure type of manifest verification. Its display texts are an interface: the updater logs
// and records them, and the publisher's tool prints them.

#include <string>
#include <string_view>
#include <tl/expected.hpp>

#include "core/error.h"

namespace halvo::update {

enum class ErrorKind { TooLarge, Malformed, UntrustedKey, BadSignature, Invalid, Expired };

class [[nodiscard]] Error {
 public:
  explicit Error(ErrorKind kind) : kind_(kind) {}
  // An Invalid error naming the field that broke a rule (e.g. "sha256", "platform artifacts").
  static Error invalid(std::string label) {
    Error e(ErrorKind::Invalid);
    e.label_ = std::move(label);
    return e;
  }

  ErrorKind kind() const { return kind_; }
  // Empty unless kind() is Invalid.
  const std::string& label() const { return label_; }
  std::string text() const;

  // For callers that chain failures: the display text becomes the text of a Parse-kind core error.
  core::Error to_core() const { return core::Error(core::ErrorKind::Parse, text()); }

  friend bool operator==(const Error&, const Error&) = default;

 private:
  ErrorKind kind_;
  std::string label_;
};

template <class T>
using Result = core::Expected<T, Error>;

inline tl::unexpected<Error> fail(ErrorKind kind) { return tl::unexpected<Error>(Error(kind)); }
inline tl::unexpected<Error> fail_invalid(std::string label) {
  return tl::unexpected<Error>(Error::invalid(std::move(label)));
}

}  // namespace halvo::update
