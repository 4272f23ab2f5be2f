// The Wayland module's entry point and its hold on the agent's host.

#include "input/linux/wayland/module.h"

namespace halvo::input::wayland {
namespace {

const ModuleHost* HOST = nullptr;

constexpr Backends kBackends{{
    {"mutter", open_mutter},
    {"wlroots", open_wlroots},
    {"kwin", open_kwin},
    {"portal", open_portal},
}};

}  // namespace

void log_event(log::Level level, std::string_view message, std::string_view error) {
  if (HOST != nullptr) HOST->log(level, message, error);
}

}  // namespace halvo::input::wayland

extern "C" __attribute__((visibility("default"))) const halvo::input::wayland::Backends* halvo_wayland_module(
    const halvo::input::wayland::ModuleHost* host) {
  halvo::input::wayland::HOST = host;
  return &halvo::input::wayland::kBackends;
}
