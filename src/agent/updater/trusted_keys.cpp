#include "agent/updater/trusted_keys.h"

#include "update/verify.h"

namespace halvo::updater {

// Weak, and alone in its file, so that an executable's own definition takes its place at link time.
__attribute__((weak)) std::span<const std::string_view> trusted_keys() { return update::kTrustedKeys; }

}  // namespace halvo::updater
