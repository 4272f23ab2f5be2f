#pragma once
// A tray host's StatusNotifierWatcher, as a desktop with a tray runs one on the session bus: status
// items register with it and it remembers them. It runs on a thread and a private bus connection of
// its own, so it answers whatever the calling thread is doing.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "support/bus_service.h"

namespace halvo::testing {

class StatusWatcher {
 public:
  struct Item {
    std::string sender;   // the unique name that registered it
    std::string service;  // the bus name the item lives at
    std::string path;     // its object path
  };

  // Owns org.kde.StatusNotifierWatcher on the session bus before returning; see `running`.
  StatusWatcher();

  bool running() const { return service_->running(); }
  const std::string& error() const { return service_->error(); }
  // The items registered so far, in order.
  std::vector<Item> items() const;

  // Used by the bus callbacks on the watcher's thread.
  void add(Item item);
  std::vector<std::string> item_names() const;

 private:
  mutable std::mutex mutex_;
  std::vector<Item> items_;
  std::unique_ptr<BusService> service_;  // last: its thread ends before what it records goes
};

}  // namespace halvo::testing
