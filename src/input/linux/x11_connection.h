#pragma once
// What the agent does when the X server goes away under it. Xlib's default ends the process on the
// spot from its I/O error handler: no log line, no SessionEnd to the phone, no final save. Here the
// error is logged, the connection is marked lost and the owner is told, and Xlib is asked not to exit
// (libX11 1.8's exit handler), so the agent can end in order. A watch thread waits on the connection,
// so the loss is noticed while no phone sends input too.

#include <X11/Xlib.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

namespace halvo::input::x11 {

class ConnectionWatch {
 public:
  // `drain` reads what the server sent (under the caller's lock); when the connection broke, Xlib's
  // handlers run inside it. `on_lost` is called once, on the thread that met the error.
  ConnectionWatch(Display* display, std::function<void()> drain, std::function<void()> on_lost);
  // Both after stop() and after the display was closed: Xlib may still report to the watch's state
  // while it closes the display.
  ~ConnectionWatch();
  // Ends the thread; call it before closing the display.
  void stop();
  ConnectionWatch(const ConnectionWatch&) = delete;
  ConnectionWatch& operator=(const ConnectionWatch&) = delete;

  bool lost() const { return state_->lost.load(); }

  // What a connection's exit handler reports to.
  struct State {
    std::function<void()> on_lost;
    std::atomic<bool> lost{false};
  };

 private:
  void run();

  Display* display_;
  std::function<void()> drain_;
  std::unique_ptr<State> state_;
  int stop_fd_ = -1;
  std::thread thread_;
};

// Makes this process's I/O error handler the one that returns instead of exiting. Xlib keeps one for
// the whole process, and a toolkit that opens its own connection (GDK) puts its own in.
void install_io_error_handler();

// Gives the toolkit's own connection the same end as the sink's. GDK installs a handler that ends the
// process on the spot (_exit) as it opens its display, and its connection is the first to notice a
// server gone while the window or tray is up. The loss is reported to the owner of the first watch;
// without one, the connection is left as it is.
void adopt_toolkit_display(Display* display);

}  // namespace halvo::input::x11
