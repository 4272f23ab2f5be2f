// The log the agent lends the Wayland module; in the tests that link the mutter backend directly,
// standard error.

#include <cstdio>

#include "input/linux/wayland/module.h"

namespace halvo::input::wayland {

void log_event(log::Level, std::string_view message, std::string_view error) {
  std::fprintf(stderr, "mutter backend: %.*s %.*s\n", static_cast<int>(message.size()), message.data(),
               static_cast<int>(error.size()), error.data());
}

}  // namespace halvo::input::wayland
