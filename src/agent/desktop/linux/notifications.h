#pragma once
// Desktop notifications (org.freedesktop.Notifications) for pairing requests: a Wayland compositor
// may keep a background program's window from coming forward, so a pairing window is also announced
// where the desktop shows its notifications. Main thread only; the replies and the server's signals
// arrive on the default main context.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace halvo::desktop::notifications {

class PairingNotices {
 public:
  // `activated` gets the request's number when the user chooses the notification, with the activation
  // token the server sent just before (Notifications 1.2; empty from older servers), which the window
  // coming forward must carry.
  using Activated = std::function<void(std::uint64_t request, std::string activation_token)>;
  virtual ~PairingNotices() = default;
  // Does nothing when no notification server runs.
  virtual void show(std::uint64_t request, const std::string& title, const std::string& body) = 0;
  virtual void withdraw(std::uint64_t request) = 0;
};

std::unique_ptr<PairingNotices> pairing_notices(PairingNotices::Activated activated);

}  // namespace halvo::desktop::notifications
