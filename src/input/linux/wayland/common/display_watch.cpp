#include "input/linux/wayland/common/display_watch.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

#include "input/linux/wayland/module.h"

namespace halvo::input::wayland {

DisplayWatch::DisplayWatch(wl_display* display, std::function<void()> on_lost)
    : display_(display),
      queue_(wl_display_create_queue(display)),
      on_lost_(std::move(on_lost)),
      stop_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  thread_ = std::thread([this] { run(); });
}

DisplayWatch::~DisplayWatch() {
  const std::uint64_t one = 1;
  if (stop_fd_ >= 0) static_cast<void>(!::write(stop_fd_, &one, sizeof one));
  if (thread_.joinable()) thread_.join();
  if (stop_fd_ >= 0) ::close(stop_fd_);
  wl_event_queue_destroy(queue_);
}

// Waits for the compositor to write, or to hang up, and reads what it wrote. False when the watch
// is to end: stopped, or the connection failed.
bool DisplayWatch::read_once() {
  // Our queue is always empty, so the preparation cannot be refused.
  if (wl_display_prepare_read_queue(display_, queue_) != 0) return false;
  pollfd entries[2] = {{wl_display_get_fd(display_), POLLIN, 0}, {stop_fd_, POLLIN, 0}};
  int ready = 0;
  do {
    ready = ::poll(entries, 2, -1);
  } while (ready < 0 && errno == EINTR);
  if (ready < 0 || entries[1].revents != 0) {
    wl_display_cancel_read(display_);
    return false;
  }
  // A hang-up makes the read fail, which marks the connection broken for every user of it.
  return wl_display_read_events(display_) == 0 && wl_display_get_error(display_) == 0;
}

void DisplayWatch::run() {
  ::pthread_setname_np(::pthread_self(), "halvo-wayland");
  if (stop_fd_ < 0 || queue_ == nullptr) return;
  while (read_once()) {
  }
  const int error = wl_display_get_error(display_);
  if (error == 0) return;  // stopped
  log_event(log::Level::Error, "Wayland sunucusu bağlantısı koptu; masaüstü oturumu sona erdi", std::strerror(error));
  if (on_lost_) on_lost_();
}

}  // namespace halvo::input::wayland
