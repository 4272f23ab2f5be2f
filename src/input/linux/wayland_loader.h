#pragma once
// Loading the Wayland module (wayland/module.h) beside the program, once, on first use.

#include <string_view>

#include "core/error.h"
#include "input/linux/wayland/module.h"

namespace halvo::input {

// The build id of the Wayland module this program was linked with (lower-case hex).
std::string_view expected_wayland_build_id();
// The module's backends; later calls return the first call's result.
core::Result<const wayland::Backends*> wayland_backends();

}  // namespace halvo::input
