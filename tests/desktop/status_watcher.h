#pragma once
// A tray host's StatusNotifierWatcher, as a desktop with a tray runs one on the session bus: status
// items register with it and it remembers them. It runs on a thread and a private bus connection of
// its own, so it answers whatever the calling thread is doing.

#include <mutex>
#include <string>
#include <thread>
#include <vector>

typedef struct _GMainContext GMainContext;
typedef struct _GMainLoop GMainLoop;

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
  ~StatusWatcher();
  StatusWatcher(const StatusWatcher&) = delete;
  StatusWatcher& operator=(const StatusWatcher&) = delete;

  bool running() const { return running_; }
  const std::string& error() const { return error_; }
  // The items registered so far, in order.
  std::vector<Item> items() const;

  // Used by the bus callbacks on the watcher's thread.
  void add(Item item);
  std::vector<std::string> item_names() const;

 private:
  void serve();

  mutable std::mutex mutex_;
  std::vector<Item> items_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  bool running_ = false;
  std::string error_;
  std::thread thread_;
};

}  // namespace halvo::testing
