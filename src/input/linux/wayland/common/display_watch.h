#pragma once
// A thread of ours asleep on a Wayland connection's socket, so that a compositor that goes away is
// noticed at once, whether or not a phone is sending input. It only reads: what the compositor sent
// is queued for the owner, who dispatches it under its own lock when it next uses the connection
// (libwayland lets several threads read one connection, each through prepare_read). The thread reads
// through a queue of its own that never holds anything, so it never has to dispatch to read again.

#include <wayland-client.h>

#include <functional>
#include <thread>

namespace halvo::input::wayland {

class DisplayWatch {
 public:
  // Starts watching `display`, which must outlive the watch. `on_lost` is called once, on the watch's
  // thread, when the connection fails (hang-up, a read error or a protocol error).
  DisplayWatch(wl_display* display, std::function<void()> on_lost);
  // Ends the thread; `on_lost` is not called after this returns.
  ~DisplayWatch();
  DisplayWatch(const DisplayWatch&) = delete;
  DisplayWatch& operator=(const DisplayWatch&) = delete;

 private:
  void run();
  bool read_once();

  wl_display* display_;
  wl_event_queue* queue_;
  std::function<void()> on_lost_;
  int stop_fd_ = -1;
  std::thread thread_;
};

}  // namespace halvo::input::wayland
