/*
 * Turns each error kind into a fixed text for display; Invalid alone adds a detail, the label
 * given to Error::invalid, as in "manifest is invalid: sha256".
 */
#include "update/error.h"

namespace halvo::update {

std::string Error::text() const {
  switch (kind_) {
    case ErrorKind::TooLarge: return "manifest is too large";
    case ErrorKind::Malformed: return "manifest is malformed";
    case ErrorKind::UntrustedKey: return "manifest is signed with an untrusted key";
    case ErrorKind::BadSignature: return "manifest signature is invalid";
    case ErrorKind::Invalid: return "manifest is invalid: " + label_;
    case ErrorKind::Expired: return "manifest has expired";
  }
  return "manifest is malformed";
}

}  // namespace halvo::update
