// Our thread's loop over the Wayland connection: it reads and dispatches events, finishes flushes the
// callers could not, and runs posted jobs. It sleeps in poll() until the compositor writes or someone
// wakes it.

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "fake-input-client-protocol.h"
#include "input/linux/wayland/kwin/wayland_session.h"
#include "input/linux/wayland/module.h"
#include "wlr-data-control-unstable-v1-client-protocol.h"
#include "xdg-output-unstable-v1-client-protocol.h"

namespace halvo::input::wayland::kwin {
namespace {

// Reads what the compositor sent (or waits for `extra` or the timeout) and dispatches it. Returns the
// poll results of the wake descriptor and `extra`; false in `alive` when the connection failed.
struct Polled {
  bool alive = true;
  bool woken = false;
  bool extra = false;
};

Polled poll_once(wl_display* display, int wake_fd, int extra, int timeout_ms, bool want_write) {
  Polled result;
  while (wl_display_prepare_read(display) != 0) {
    if (wl_display_dispatch_pending(display) < 0) return Polled{false, false, false};
  }
  if (wl_display_flush(display) < 0 && errno != EAGAIN) {
    wl_display_cancel_read(display);
    return Polled{false, false, false};
  }
  pollfd fds[3] = {{wl_display_get_fd(display), short(POLLIN | (want_write ? POLLOUT : 0)), 0},
                   {wake_fd, POLLIN, 0},
                   {extra, POLLIN, 0}};
  const int count = poll(fds, extra >= 0 ? 3 : (wake_fd >= 0 ? 2 : 1), timeout_ms);
  if (count > 0 && (fds[0].revents & (POLLIN | POLLERR | POLLHUP)) != 0) {
    if (wl_display_read_events(display) < 0) return Polled{false, false, false};
  } else {
    wl_display_cancel_read(display);
  }
  if (wl_display_dispatch_pending(display) < 0) return Polled{false, false, false};
  result.woken = wake_fd >= 0 && (fds[1].revents & POLLIN) != 0;
  result.extra = extra >= 0 && (fds[2].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
  return result;
}

Polled poll_once_dead(int wake_fd) {
  pollfd fd{wake_fd, POLLIN, 0};
  const int count = poll(&fd, 1, -1);
  return Polled{true, count > 0 && (fd.revents & POLLIN) != 0, false};
}

}  // namespace

// KWin gone means the desktop session is over: the owner ends the agent.
void WaylandSession::report_loss() {
  log_event(log::Level::Error, "Wayland sunucusu bağlantısı koptu; masaüstü oturumu sona erdi",
            std::strerror(wl_display_get_error(display_)));
  std::function<void()> on_lost;
  {
    std::lock_guard lock(mutex_);
    on_lost = std::move(on_lost_);
  }
  if (on_lost) on_lost();
}

void WaylandSession::run() {
  bool alive = true;
  for (;;) {
    // Once the connection has failed only the wake descriptor is waited on: jobs still run (and
    // find the connection gone), so that nobody waits on them forever.
    const Polled polled =
        alive ? poll_once(display_, wake_fd_, -1, -1, flush_pending_.exchange(false)) : poll_once_dead(wake_fd_);
    if (alive && !polled.alive) {
      alive = false;
      report_loss();
      continue;
    }
    if (!polled.woken) continue;
    std::uint64_t count = 0;
    [[maybe_unused]] const auto drained = read(wake_fd_, &count, sizeof count);
    for (;;) {
      std::function<void()> job;
      {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        if (jobs_.empty()) break;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      job();
    }
  }
}

bool WaylandSession::wait(const std::function<bool()>& done, std::chrono::steady_clock::time_point deadline, int fd) {
  for (;;) {
    if (done()) return true;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    const Polled polled = poll_once(display_, -1, fd, int(left.count()) + 1, false);
    if (!polled.alive) return false;
    if (polled.extra) return true;
  }
}

WaylandSession::~WaylandSession() {
  if (thread_.joinable()) {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake();
    thread_.join();
  }
  if (display_ == nullptr) return;
  for (Output& output : outputs_) {
    if (output.xdg != nullptr) zxdg_output_v1_destroy(output.xdg);
    wl_output_destroy(output.output);
  }
  if (keyboard_ != nullptr) wl_keyboard_destroy(keyboard_);
  if (seat_ != nullptr) wl_seat_destroy(seat_);
  if (data_control_ != nullptr) zwlr_data_control_manager_v1_destroy(data_control_);
  if (xdg_output_manager_ != nullptr) zxdg_output_manager_v1_destroy(xdg_output_manager_);
  if (fake_input_ != nullptr) org_kde_kwin_fake_input_destroy(fake_input_);
  if (registry_ != nullptr) wl_registry_destroy(registry_);
  wl_display_flush(display_);
  wl_display_disconnect(display_);
  if (wake_fd_ >= 0) close(wake_fd_);
}

}  // namespace halvo::input::wayland::kwin
