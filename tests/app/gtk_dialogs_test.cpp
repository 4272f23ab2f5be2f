#include <gtest/gtest.h>

#include <cstdlib>

#include "agent/desktop/dialog.h"

namespace halvo::desktop {
namespace {

// Without a display nothing may block or crash: the start-up relies on this to fall back to
// standard error when it runs headless.
TEST(GtkDialogs, WithoutADisplayNothingIsShownAndNothingBlocks) {
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  auto dialogs = system_dialogs();
  EXPECT_FALSE(dialogs->available());
  dialogs->notify("Could not open Halvo", "Halvo is already running.");
  EXPECT_EQ(dialogs->ask("Halvo", "Move?", {"Move", "Not now"}), -1);
}

}  // namespace
}  // namespace halvo::desktop
