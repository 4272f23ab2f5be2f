#pragma once
// GNOME switches workspaces with its own shortcuts; the backend presses the one the user has bound,
// read from GSettings in process (org.gnome.desktop.wm.keybindings).

#include <cstdint>
#include <string_view>
#include <vector>

namespace halvo::input::wayland::mutter {

// The keysyms of a GTK accelerator ("<Super><Alt>Page_Down"), modifiers first and the key last;
// empty when it names a modifier or key we do not know.
std::vector<std::uint32_t> accelerator_keysyms(std::string_view accelerator);

// The keysyms of the first usable binding of the workspace after the current one (`step` > 0) or
// before it: GNOME's horizontal workspaces first (right/left), then vertical ones (down/up), then
// GNOME's default (Super+Page_Down/Page_Up) when the schema is not installed.
std::vector<std::uint32_t> workspace_shortcut(int step);

}  // namespace halvo::input::wayland::mutter
