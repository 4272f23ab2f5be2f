/*
 * Exposes the mutter backend's open in the enclosing namespace, passing `missing` straight
 * through.
 */
#include "input/linux/wayland/mutter/mutter_input.h"
#include "input/linux/wayland/virtual_input.h"

namespace halvo::input::wayland {

std::unique_ptr<VirtualInput> open_mutter(std::string& missing) { return mutter::open(missing); }

}  // namespace halvo::input::wayland
