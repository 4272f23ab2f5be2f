#include "input/linux/wayland/kwin/kwin_desktops.h"

#include <cstdlib>

namespace halvo::input::wayland::kwin {

KwinDesktops::KwinDesktops() { bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr); }

KwinDesktops::~KwinDesktops() {
  if (bus_ != nullptr) g_object_unref(bus_);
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
