#include "input/linux/wayland/kwin/kwin_bus.h"

#include <cstdlib>

#include "input/linux/wayland/session_bus.h"

namespace halvo::input::wayland::kwin {

KwinBus::KwinBus() { bus_ = open_session_bus(nullptr); }

KwinBus::~KwinBus() {
  if (bus_ == nullptr) return;
  g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
  g_dbus_connection_close_sync(bus_, nullptr, nullptr);
  g_object_unref(bus_);
}

bool KwinBus::switch_by(int step) {
  if (bus_ == nullptr) return false;
  const char* method = step > 0 ? "nextDesktop" : "previousDesktop";
  // A call without a callback goes out marked as expecting no reply, so no loop needs to run here.
  for (int i = 0; i < std::abs(step); ++i) {
    g_dbus_connection_call(bus_, "org.kde.KWin", "/KWin", "org.kde.KWin", method, nullptr, nullptr,
                           G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, nullptr, nullptr);
  }
  return true;
}

std::optional<std::uint32_t> KwinBus::layout() {
  if (bus_ == nullptr) return std::nullopt;
  // A round trip, made only when text is typed; KWin answers from memory.
  GVariant* reply =
      g_dbus_connection_call_sync(bus_, "org.kde.keyboard", "/Layouts", "org.kde.KeyboardLayouts", "getLayout", nullptr,
                                  G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, 500, nullptr, nullptr);
  if (reply == nullptr) return std::nullopt;
  std::uint32_t index = 0;
  g_variant_get(reply, "(u)", &index);
  g_variant_unref(reply);
  return index;
}

}  // namespace halvo::input::wayland::kwin
