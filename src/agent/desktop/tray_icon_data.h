#pragma once
// The tray icon, a 32 x 32 RGBA PNG of our own, embedded in the program at build time.

#include <span>

namespace halvo::desktop {

std::span<const unsigned char> tray_icon_png();

}  // namespace halvo::desktop
