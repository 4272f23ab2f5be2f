// The paste itself: read the user's selection whole, offer our text, press the paste keys, wait until
// a client has taken the text, and offer the user's content again.

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "input/linux/wayland/kwin/clipboard.h"
#include "input/linux/wayland/kwin/wayland_session.h"
#include "wlr-data-control-unstable-v1-client-protocol.h"

namespace halvo::input::wayland::kwin {
namespace {

using Clock = std::chrono::steady_clock;

// What the user's clipboard may hold for us to give back; beyond it the paste is refused rather
// than the content lost.
constexpr std::size_t kMaxContents = 32 * 1024 * 1024;
constexpr auto kReadLimit = std::chrono::seconds(2);
constexpr auto kPasteLimit = std::chrono::seconds(2);
constexpr auto kDrainStep = std::chrono::milliseconds(5);
// How long a reader is given to see the end of the text after it took every byte.
constexpr auto kEndSeen = std::chrono::milliseconds(100);
const char* const kTextTypes[] = {"text/plain;charset=utf-8", "UTF8_STRING", "text/plain", "STRING", "TEXT"};

void sync_done(void* data, wl_callback* callback, std::uint32_t) {
  *static_cast<bool*>(data) = true;
  wl_callback_destroy(callback);
}
constexpr wl_callback_listener kSync{sync_done};

// Waits until the compositor has answered everything sent so far.
bool roundtrip(WaylandSession& session) {
  bool done = false;
  wl_callback* callback = wl_display_sync(session.display());
  wl_callback_add_listener(callback, &kSync, &done);
  session.flush();
  if (session.wait([&] { return done; }, Clock::now() + kReadLimit)) return true;
  wl_callback_destroy(callback);
  return false;
}

}  // namespace

bool Clipboard::attach(std::string& failure) {
  if (device_ != nullptr) return true;
  if (session_.data_control() == nullptr || session_.seat() == nullptr) {
    failure = "the compositor offers no clipboard control (zwlr_data_control_manager_v1)";
    return false;
  }
  device_ = zwlr_data_control_manager_v1_get_data_device(session_.data_control(), session_.seat());
  zwlr_data_control_device_v1_add_listener(device_, &kDeviceListener, this);
  if (!roundtrip(session_)) {
    failure = "the compositor did not answer";
    return false;
  }
  return true;
}

bool Clipboard::read_type(const std::string& type, std::string& out, std::string& failure) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
    failure = std::string("pipe: ") + std::strerror(errno);
    return false;
  }
  zwlr_data_control_offer_v1_receive(selection_->offer, type.c_str(), fds[1]);
  session_.flush();
  close(fds[1]);
  const auto deadline = Clock::now() + kReadLimit;
  char buffer[65536];
  for (;;) {
    const ssize_t got = read(fds[0], buffer, sizeof buffer);
    if (got > 0) {
      out.append(buffer, static_cast<std::size_t>(got));
      if (out.size() > kMaxContents) failure = "the clipboard holds more than we can give back";
    } else if (got == 0) {
      break;
    } else if (errno == EAGAIN) {
      if (!session_.wait([] { return false; }, deadline, fds[0])) failure = "the clipboard's owner did not answer";
    } else if (errno != EINTR) {
      failure = std::string("reading the clipboard: ") + std::strerror(errno);
    }
    if (!failure.empty()) break;
  }
  close(fds[0]);
  return failure.empty();
}

bool Clipboard::read_selection(Contents& out, std::string& failure) {
  out.clear();
  if (restored_ && !restored_->cancelled) {
    out = restored_->contents;
    return true;
  }
  if (!selection_) return true;
  std::size_t total = 0;
  for (const std::string& type : selection_->types) {
    if (std::any_of(out.begin(), out.end(), [&](const auto& entry) { return entry.first == type; })) continue;
    std::string bytes;
    if (!read_type(type, bytes, failure)) return false;
    total += bytes.size();
    if (total > kMaxContents) {
      failure = "the clipboard holds more than we can give back";
      return false;
    }
    out.emplace_back(type, std::move(bytes));
  }
  return true;
}

// A client reading a selection drops what it read when the selection changes before it reached the
// end (GTK cancels the read), and nothing tells us when it did. So the text is written, we wait until
// the reader has taken every byte out of the pipe, close it, and let the reader see the end before
// the user's content comes back.
void Clipboard::hand_over(Source& source) {
  const auto deadline = Clock::now() + kPasteLimit;
  for (const int fd : source.held) {
    const std::string& text = source.contents.front().second;
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    for (std::size_t done = 0; done < text.size() && Clock::now() < deadline;) {
      const ssize_t put = write(fd, text.data() + done, text.size() - done);
      if (put > 0) done += static_cast<std::size_t>(put);
      if (put < 0 && errno != EINTR && errno != EAGAIN) break;
      if (put < 0 && errno == EAGAIN) session_.wait([] { return false; }, Clock::now() + kDrainStep);
    }
    int unread = 0;
    while (ioctl(fd, FIONREAD, &unread) == 0 && unread > 0 && Clock::now() < deadline) {
      session_.wait([] { return false; }, Clock::now() + kDrainStep);
    }
    close(fd);
  }
  source.held.clear();
  if (source.sent > 0) session_.wait([] { return false; }, Clock::now() + kEndSeen);
}

bool Clipboard::paste(const std::string& text, const std::function<void()>& press_paste, std::string& failure) {
  Contents saved;
  if (!attach(failure) || !read_selection(saved, failure)) return false;
  Contents ours;
  for (const char* type : kTextTypes) ours.emplace_back(type, text);
  auto previous = std::move(restored_);
  ours_ = offer_source(std::move(ours));
  ours_->hold = true;
  zwlr_data_control_device_v1_set_selection(device_, ours_->source);
  drop(previous);
  press_paste();
  session_.flush();
  const bool taken = session_.wait([&] { return ours_->sent > 0 || ours_->cancelled; }, Clock::now() + kPasteLimit);
  hand_over(*ours_);
  if (saved.empty()) {
    zwlr_data_control_device_v1_set_selection(device_, nullptr);
  } else {
    restored_ = offer_source(std::move(saved));
    zwlr_data_control_device_v1_set_selection(device_, restored_->source);
  }
  drop(ours_);
  session_.flush();
  if (!taken) failure = "no window took the pasted text";
  return taken;
}

}  // namespace halvo::input::wayland::kwin
