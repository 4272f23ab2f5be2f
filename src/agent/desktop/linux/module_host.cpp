// The agent's host as one module holds it; set once by the module's entry point, before anything else.

#include "agent/desktop/linux/gtk_platform.h"

namespace halvo::desktop::gtk {
namespace {

const ToolkitHost* HOST = nullptr;

}  // namespace

void set_host(const ToolkitHost& host) { HOST = &host; }

const ToolkitHost& host() { return *HOST; }

}  // namespace halvo::desktop::gtk
