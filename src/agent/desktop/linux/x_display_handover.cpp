// Kept apart from the other toolkit files: Xlib's headers define macros (None, Status) that the
// agent's own headers use as names, so they come last and only here.

#include "agent/desktop/linux/gtk_platform.h"

#include <gdk/gdkx.h>

namespace halvo::desktop::gtk {

void hand_over_x_display() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display) || host().x_display_opened == nullptr) return;
  host().x_display_opened(gdk_x11_display_get_xdisplay(display));
}

}  // namespace halvo::desktop::gtk
