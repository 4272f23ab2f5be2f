#pragma once
// A thread of our own running a GMainContext of its own, so that D-Bus signals and Wayland events
// reach the mutter backend without the GTK loop (which may not exist) and without a runtime worker.
// The loop sleeps in poll() until a source is ready.

#include <glib.h>

#include <functional>
#include <thread>

namespace halvo::input::wayland::mutter {

class GlibThread {
 public:
  GlibThread();
  ~GlibThread();
  GlibThread(const GlibThread&) = delete;
  GlibThread& operator=(const GlibThread&) = delete;

  GMainContext* context() const { return context_; }
  // Runs `task` on the thread, after the tasks posted before it.
  void post(std::function<void()> task);
  // Runs `task` on the thread and waits for it; the caller must not be the thread itself.
  void run(const std::function<void()>& task);
  bool on_thread() const { return std::this_thread::get_id() == thread_.get_id(); }

 private:
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::thread thread_;
};

}  // namespace halvo::input::wayland::mutter
