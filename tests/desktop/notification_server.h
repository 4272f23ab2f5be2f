#pragma once
// A desktop's notification server (org.freedesktop.Notifications) that records what it is asked to
// show and close, on a thread and a private bus connection of its own.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "support/bus_service.h"

namespace halvo::testing {

class NotificationServer {
 public:
  struct Notice {
    std::uint32_t id = 0;
    std::string app_name;
    std::string icon;
    std::string summary;
    std::string body;
    std::vector<std::string> actions;
    std::string desktop_entry;  // the hint
  };

  NotificationServer();

  bool running() const { return service_->running(); }
  const std::string& error() const { return service_->error(); }
  std::vector<Notice> notices() const;
  std::vector<std::uint32_t> closed() const;
  // The user chooses the notice: ActionInvoked with the default action, after ActivationToken with
  // `token` when there is one (as servers of Notifications 1.2 send it).
  void choose(std::uint32_t id, const std::string& token = {});

  // Used by the bus callbacks on the server's thread.
  std::uint32_t add(Notice notice);
  void close(std::uint32_t id);

 private:
  mutable std::mutex mutex_;
  std::vector<Notice> notices_;
  std::vector<std::uint32_t> closed_;
  std::uint32_t next_id_ = 1;
  std::unique_ptr<BusService> service_;  // last: its thread ends before what it records goes
};

// Another program on the session bus sends what the server sends as a notice is chosen (the token,
// then the action), under the server's interface and path, as if it were the server.
void impersonate_choice(std::uint32_t id, const std::string& token);

}  // namespace halvo::testing
