#pragma once
// KWin's own desktop switching, over its D-Bus interface (org.kde.KWin /KWin nextDesktop and
// previousDesktop), sent without waiting for the answer.

#include <gio/gio.h>

namespace halvo::input::wayland::kwin {

class KwinDesktops {
 public:
  KwinDesktops();
  ~KwinDesktops();
  KwinDesktops(const KwinDesktops&) = delete;
  KwinDesktops& operator=(const KwinDesktops&) = delete;

  // False when there is no session bus to ask on.
  bool switch_by(int step);

 private:
  GDBusConnection* bus_ = nullptr;
};

}  // namespace halvo::input::wayland::kwin
