#pragma once
// The input backend of the platform the agent runs on. The start-up creates it once and hands it
// to the application state; the same object answers the accessibility question for the server,
// the session's capabilities and the window.

#include <memory>

#include "input/macos_input.h"

namespace halvo::input {

// Never fails: when the platform's input system cannot be reached the backend drops every command,
// `accessibility_granted()` is false and `warnings()` says why.
std::shared_ptr<MacosInput> system_backend();

}  // namespace halvo::input
