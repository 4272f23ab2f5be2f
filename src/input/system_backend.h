#pragma once
// The input backend of the platform the agent runs on. The start-up creates it once and hands it
// to the application state; the same object answers the accessibility question for the server,
// the session's capabilities and the window.

#include <functional>
#include <memory>

#include "input/event_backend.h"

namespace halvo::input {

// Never fails: when the platform's input system cannot be reached the backend drops every command,
// `accessibility_granted()` is false and `warnings()` says why. `on_display_lost` is called once, from
// any thread, should the display server go away under the agent (commands then reach nothing).
std::shared_ptr<EventBackend> system_backend(std::function<void()> on_display_lost = {});

}  // namespace halvo::input
