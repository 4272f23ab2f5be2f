#include "input/linux/x11_connection.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>

#include "core/log.h"

namespace halvo::input::x11 {
namespace {

constexpr std::string_view kTarget = "halvo::input::x11";

// Returning lets Xlib go on to the display's exit handler, where the decision is ours.
int on_io_error(Display* display) {
  const int error = errno;
  log::error(kTarget, "X sunucusu bağlantısı koptu",
             {{"display", DisplayString(display)}, {"error", std::strerror(error)}});
  return 0;
}

// Where the toolkit's connection reports its loss: the first watch's owner callback, copied, kept for
// the rest of the process because the toolkit's connection lives that long.
struct ToolkitReport {
  std::mutex mutex;
  ConnectionWatch::State state;
};

ToolkitReport& toolkit_report() {
  static ToolkitReport report;
  return report;
}

// Xlib's last word on a broken connection; without it Xlib calls exit(1). Calls from now on return at
// once, so the agent's own threads can finish their work and let the shutdown run.
void on_io_exit(Display*, void* data) {
  auto* state = static_cast<ConnectionWatch::State*>(data);
  if (!state->lost.exchange(true) && state->on_lost) state->on_lost();
}

}  // namespace

void install_io_error_handler() { XSetIOErrorHandler(&on_io_error); }

void adopt_toolkit_display(Display* display) {
  ToolkitReport& report = toolkit_report();
  {
    std::lock_guard lock(report.mutex);
    if (!report.state.on_lost) return;
  }
  install_io_error_handler();
  XSetIOErrorExitHandler(display, &on_io_exit, &report.state);
}

ConnectionWatch::ConnectionWatch(Display* display, std::function<void()> drain, std::function<void()> on_lost)
    : display_(display),
      drain_(std::move(drain)),
      state_(std::make_unique<State>()),
      stop_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  state_->on_lost = std::move(on_lost);
  {
    ToolkitReport& report = toolkit_report();
    std::lock_guard lock(report.mutex);
    if (!report.state.on_lost) report.state.on_lost = state_->on_lost;
  }
  install_io_error_handler();
  XSetIOErrorExitHandler(display_, &on_io_exit, state_.get());
  thread_ = std::thread([this] { run(); });
}

void ConnectionWatch::stop() {
  const std::uint64_t one = 1;
  if (stop_fd_ >= 0) (void)!::write(stop_fd_, &one, sizeof one);
  if (thread_.joinable()) thread_.join();
}

ConnectionWatch::~ConnectionWatch() {
  stop();
  if (stop_fd_ >= 0) ::close(stop_fd_);
}

// Asleep until the server sends something or hangs up; a read of a hung-up connection is what makes
// Xlib report it.
void ConnectionWatch::run() {
  ::pthread_setname_np(::pthread_self(), "halvo-x11");
  pollfd entries[2] = {{ConnectionNumber(display_), POLLIN, 0}, {stop_fd_, POLLIN, 0}};
  while (!lost()) {
    const int ready = ::poll(entries, 2, -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0 || entries[1].revents != 0) return;
    drain_();
    // Xlib has reported a hang-up while draining; should it not have, waiting on would only spin.
    if ((entries[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) return;
  }
}

}  // namespace halvo::input::x11
