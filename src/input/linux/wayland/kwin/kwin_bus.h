#pragma once
// What KWin tells and does over D-Bus: its own desktop switching (org.kde.KWin /KWin nextDesktop and
// previousDesktop, sent without waiting for the answer) and the keyboard layout in use
// (org.kde.keyboard /Layouts getLayout), which the seat's keymap holds but tells only to the client
// with the keyboard focus.

#include <gio/gio.h>

#include <cstdint>
#include <optional>

namespace halvo::input::wayland::kwin {

class KwinBus {
 public:
  KwinBus();
  ~KwinBus();
  KwinBus(const KwinBus&) = delete;
  KwinBus& operator=(const KwinBus&) = delete;

  // False when there is no session bus to ask on.
  bool switch_by(int step);
  // The index of the active layout in the keymap; nullopt when KWin does not say.
  std::optional<std::uint32_t> layout();

 private:
  GDBusConnection* bus_ = nullptr;
};

}  // namespace halvo::input::wayland::kwin
