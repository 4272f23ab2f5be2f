/*
 * Builds chains of errors and answers questions about them. Each wrap puts the current error
 * behind a new outer layer as a shared, read-only cause, and both full_text and is walk that chain
 * from the outside in.
 */
#include "core/error.h"

#include <cerrno>

namespace halvo::core {

Error Error::os(std::error_code code, std::string text) {
  Error e(ErrorKind::Io, std::move(text));
  e.os_code_ = code;
  return e;
}

// The generic category makes the code carry errno numbers, which is_layer can then compare with
// std::errc values.
Error Error::from_errno(int errno_value, std::string text) {
  return os(std::error_code(errno_value, std::generic_category()), std::move(text));
}

std::string Error::full_text() const {
  std::string out = text_;
  if (kind_ == ErrorKind::Io && os_code_) {
    out += out.empty() ? "" : ": ";
    out += os_code_.message();
  }
  for (const Error* c = cause(); c != nullptr; c = c->cause()) {
    std::string layer = c->kind_ == ErrorKind::Io && c->os_code_
                            ? (c->text_.empty() ? c->os_code_.message() : c->text_ + ": " + c->os_code_.message())
                            : c->text_;
    // A layer with neither text nor message adds nothing, so no doubled separator appears.
    if (layer.empty()) continue;
    if (!out.empty()) out += ": ";
    out += layer;
  }
  return out;
}

// An Io layer whose code is EPERM answers to both Io and PermissionDenied.
bool Error::is_layer(ErrorKind kind) const {
  if (kind_ == kind) return true;
  if (kind_ != ErrorKind::Io || !os_code_) return false;
  switch (kind) {
    case ErrorKind::NotFound: return os_code_ == std::errc::no_such_file_or_directory;
    case ErrorKind::AddressInUse: return os_code_ == std::errc::address_in_use;
    case ErrorKind::PermissionDenied:
      return os_code_ == std::errc::permission_denied || os_code_ == std::errc::operation_not_permitted;
    default: return false;
  }
}

bool Error::is(ErrorKind kind) const {
  for (const Error* e = this; e != nullptr; e = e->cause()) {
    if (e->is_layer(kind)) return true;
  }
  return false;
}

Error Error::wrap(std::string context) const& { return wrap(ErrorKind::Other, std::move(context)); }

// Moves the expiring error into the cause, where the const& overloads copy it; such a copy still
// shares its deeper causes.
Error Error::wrap(std::string context) && {
  Error outer(ErrorKind::Other, std::move(context));
  outer.cause_ = std::make_shared<const Error>(std::move(*this));
  return outer;
}

Error Error::wrap(ErrorKind kind, std::string context) const& {
  Error outer(kind, std::move(context));
  outer.cause_ = std::make_shared<const Error>(*this);
  return outer;
}

}  // namespace halvo::core
