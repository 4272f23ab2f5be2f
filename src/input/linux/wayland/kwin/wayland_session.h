#pragma once
// KWin's side of a Wayland connection: the globals the fake-input backend binds, the outputs' logical
// layout (wl_output + xdg-output), the seat keyboard's keymap, and a thread of ours that reads the
// connection's events. Requests may be sent from any thread (libwayland locks the connection); only
// our thread dispatches events, and work that must wait for events (the clipboard) runs there as a
// job.

#include <wayland-client.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "input/event_sink.h"

struct org_kde_kwin_fake_input;
struct zxdg_output_manager_v1;
struct zxdg_output_v1;
struct zwlr_data_control_manager_v1;

namespace halvo::input::wayland::kwin {

class WaylandSession;

struct Output {
  WaylandSession* session = nullptr;
  std::uint32_t name = 0;
  wl_output* output = nullptr;
  zxdg_output_v1* xdg = nullptr;
  std::int32_t x = 0, y = 0, width = 0, height = 0;         // logical, from xdg-output
  std::int32_t mode_width = 0, mode_height = 0, scale = 1;  // physical, when xdg-output is missing
};

class WaylandSession {
 public:
  // Connects to $WAYLAND_DISPLAY and reads the globals, the outputs and the keymap. Null with
  // `missing` set when there is no connection or KWin does not lend fake input to this program;
  // `is_kwin` tells whether the compositor is KWin (it offers Plasma's own globals).
  static std::unique_ptr<WaylandSession> open(std::string& missing, bool& is_kwin);
  ~WaylandSession();
  WaylandSession(const WaylandSession&) = delete;
  WaylandSession& operator=(const WaylandSession&) = delete;

  wl_display* display() const { return display_; }
  org_kde_kwin_fake_input* fake_input() const { return fake_input_; }
  std::uint32_t fake_input_version() const { return fake_input_version_; }
  zwlr_data_control_manager_v1* data_control() const { return data_control_; }
  wl_seat* seat() const { return seat_; }

  // Sends what requests are buffered without waiting; our thread finishes when the socket is full.
  void flush();
  bool layout(std::vector<Rect>& out) const;
  // The keymap KWin gives its seat (xkb text) and the active layout's index; empty before it came.
  std::string keymap(std::uint32_t& group) const;

  // Calls `on_lost` once, on our thread, when the connection fails (KWin gone).
  void watch_loss(std::function<void()> on_lost) {
    std::lock_guard lock(mutex_);
    on_lost_ = std::move(on_lost);
  }

  // Runs `job` on our thread, after the jobs posted before it.
  void post(std::function<void()> job);
  // On our thread only: reads and dispatches events until `done` holds, `fd` (when not -1) becomes
  // readable, or `deadline` passes. True when `done` held or `fd` became readable.
  bool wait(const std::function<bool()>& done, std::chrono::steady_clock::time_point deadline, int fd = -1);

 private:
  WaylandSession() = default;
  bool connect(std::string& missing);
  void run();
  void report_loss();
  void wake();
  static void on_global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                        std::uint32_t version);
  static void on_global_remove(void* data, wl_registry* registry, std::uint32_t name);
  void add_output(std::uint32_t name, std::uint32_t version);
  void watch_output(Output& output);

  friend struct SessionListeners;

  wl_display* display_ = nullptr;
  wl_registry* registry_ = nullptr;
  org_kde_kwin_fake_input* fake_input_ = nullptr;
  std::uint32_t fake_input_version_ = 0;
  bool is_kwin_ = false;
  zxdg_output_manager_v1* xdg_output_manager_ = nullptr;
  zwlr_data_control_manager_v1* data_control_ = nullptr;
  wl_seat* seat_ = nullptr;
  wl_keyboard* keyboard_ = nullptr;

  mutable std::mutex mutex_;  // guards the members below, written by our thread
  std::list<Output> outputs_;
  std::string keymap_;
  std::uint32_t group_ = 0;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::function<void()> on_lost_;

  std::atomic<bool> flush_pending_{false};
  int wake_fd_ = -1;
  std::thread thread_;
};

}  // namespace halvo::input::wayland::kwin
