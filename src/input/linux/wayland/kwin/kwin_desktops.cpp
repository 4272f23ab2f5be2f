#include "input/linux/wayland/kwin/kwin_desktops.h"

#include <cstdlib>

#include "input/linux/wayland/session_bus.h"

namespace halvo::input::wayland::kwin {

KwinDesktops::KwinDesktops() { bus_ = open_session_bus(nullptr); }

KwinDesktops::~KwinDesktops() {
  if (bus_ == nullptr) return;
  g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
  g_dbus_connection_close_sync(bus_, nullptr, nullptr);
  g_object_unref(bus_);
}

bool KwinDesktops::switch_by(int step) {
  if (bus_ == nullptr) return false;
  const char* method = step > 0 ? "nextDesktop" : "previousDesktop";
  // A call without a callback goes out marked as expecting no reply, so no loop needs to run here.
  for (int i = 0; i < std::abs(step); ++i) {
    g_dbus_connection_call(bus_, "org.kde.KWin", "/KWin", "org.kde.KWin", method, nullptr, nullptr,
                           G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, nullptr, nullptr);
  }
  return true;
}

}  // namespace halvo::input::wayland::kwin
