/*
 * Looks up the effective user id in the password database; no entry gives an empty name.
 */
#include <pwd.h>
#include <unistd.h>

#include "agent/install/bundle_place.h"

namespace halvo::install {

std::string effective_user_name() {
  const passwd* entry = ::getpwuid(::geteuid());
  return entry != nullptr && entry->pw_name != nullptr ? std::string(entry->pw_name) : std::string();
}

}  // namespace halvo::install
