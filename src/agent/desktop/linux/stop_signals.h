#pragma once
// SIGINT and SIGTERM as events of the GLib main loop the interface runs (GTK's, or GLib's own when
// the tray needs no toolkit). The agent blocks both in every thread from its first line on (their
// default action would skip the orderly end); a signalfd lets the loop see them, whether it runs the
// interface or waits for the answer to a dialog.

#include <functional>

namespace halvo::desktop {

class StopSignalWatch {
 public:
  // `on_stop` runs on the main loop's thread for each stop signal while the watch exists.
  explicit StopSignalWatch(std::function<void()> on_stop);
  ~StopSignalWatch();
  StopSignalWatch(const StopSignalWatch&) = delete;
  StopSignalWatch& operator=(const StopSignalWatch&) = delete;

 private:
  static int on_signal(int fd, unsigned condition, void* self);

  std::function<void()> on_stop_;
  int fd_ = -1;
  unsigned source_ = 0;
};

}  // namespace halvo::desktop
