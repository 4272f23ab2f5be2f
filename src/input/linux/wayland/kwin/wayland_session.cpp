/*
 * Holds one Wayland connection and what the compositor reports on it: the outputs' places and
 * sizes, the keymap and its group. open connects on the caller's thread, where three round trips
 * let on_global bind what is needed, and starts the session's thread only once that has succeeded.
 * The listeners store what arrives under mutex_, and layout and keymap copy it out under the same
 * lock, so callers on other threads can ask at any time. Work for the session's thread goes in
 * through post, which queues it and signals wake_fd_.
 */
#include "input/linux/wayland/kwin/wayland_session.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "fake-input-client-protocol.h"
#include "wlr-data-control-unstable-v1-client-protocol.h"
#include "xdg-output-unstable-v1-client-protocol.h"

namespace halvo::input::wayland::kwin {
namespace {

constexpr std::uint32_t kMaxKeymap = 1024 * 1024;

// Asking for more than the compositor offers is a protocol error, and taking more than wanted
// could bring events the listeners do not expect. An output offered at version 4 and wanted at 2
// is bound at 2.
template <typename Proxy>
Proxy* bind(wl_registry* registry, std::uint32_t name, const wl_interface* interface, std::uint32_t offered,
            std::uint32_t wanted) {
  return static_cast<Proxy*>(wl_registry_bind(registry, name, interface, std::min(offered, wanted)));
}

// Body for events the session has no use for. They still need a handler, because libwayland aborts
// when an event meets a null listener entry.
void ignore() {}

}  // namespace

// The listeners, each forwarding to the session or output it was registered with.
struct SessionListeners {
  static void xdg_position(void* data, zxdg_output_v1*, std::int32_t x, std::int32_t y) {
    auto* output = static_cast<Output*>(data);
    std::lock_guard lock(output->session->mutex_);
    output->x = x;
    output->y = y;
  }
  static void xdg_size(void* data, zxdg_output_v1*, std::int32_t width, std::int32_t height) {
    auto* output = static_cast<Output*>(data);
    std::lock_guard lock(output->session->mutex_);
    output->width = width;
    output->height = height;
  }
  static void xdg_done(void*, zxdg_output_v1*) { ignore(); }
  static void xdg_name(void*, zxdg_output_v1*, const char*) { ignore(); }
  static void xdg_description(void*, zxdg_output_v1*, const char*) { ignore(); }

  static void geometry(void* data, wl_output*, std::int32_t x, std::int32_t y, std::int32_t, std::int32_t, std::int32_t,
                       const char*, const char*, std::int32_t) {
    auto* output = static_cast<Output*>(data);
    std::lock_guard lock(output->session->mutex_);
    // Once the output has an xdg-output, its logical position takes precedence and this one must
    // not overwrite it.
    if (output->xdg == nullptr) {
      output->x = x;
      output->y = y;
    }
  }
  static void mode(void* data, wl_output*, std::uint32_t flags, std::int32_t width, std::int32_t height, std::int32_t) {
    auto* output = static_cast<Output*>(data);
    std::lock_guard lock(output->session->mutex_);
    // An output may announce several modes; only the current one counts. Its pixel size is kept
    // apart until done, when the scale is known too.
    if ((flags & WL_OUTPUT_MODE_CURRENT) == 0) return;
    output->mode_width = width;
    output->mode_height = height;
  }
  static void done(void* data, wl_output*) {
    auto* output = static_cast<Output*>(data);
    std::lock_guard lock(output->session->mutex_);
    // Without an xdg-output the logical size is worked out here: 3840x2160 at scale 2 gives
    // 1920x1080. The scale check also rules out a division by zero.
    if (output->xdg == nullptr && output->scale > 0) {
      output->width = output->mode_width / output->scale;
      output->height = output->mode_height / output->scale;
    }
  }
  static void scale(void* data, wl_output*, std::int32_t factor) {
    auto* output = static_cast<Output*>(data);
    std::lock_guard lock(output->session->mutex_);
    output->scale = factor;
  }
  static void name(void*, wl_output*, const char*) { ignore(); }
  static void description(void*, wl_output*, const char*) { ignore(); }

  static void capabilities(void* data, wl_seat* seat, std::uint32_t caps) {
    auto* session = static_cast<WaylandSession*>(data);
    if ((caps & WL_SEAT_CAPABILITY_KEYBOARD) != 0 && session->keyboard_ == nullptr) {
      session->keyboard_ = wl_seat_get_keyboard(seat);
      wl_keyboard_add_listener(session->keyboard_, &kKeyboard, session);
    }
  }
  static void seat_name(void*, wl_seat*, const char*) { ignore(); }

  // The descriptor belongs to the receiver, so it is closed on every path, also when the keymap is
  // refused for its format or size. In those cases the previous text stays. strnlen ends the text
  // at its NUL and never reads past size when there is none.
  static void keymap(void* data, wl_keyboard*, std::uint32_t format, std::int32_t fd, std::uint32_t size) {
    auto* session = static_cast<WaylandSession*>(data);
    if (format == WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1 && size > 0 && size <= kMaxKeymap) {
      void* mapped = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
      if (mapped != MAP_FAILED) {
        const char* text = static_cast<const char*>(mapped);
        std::lock_guard lock(session->mutex_);
        session->keymap_.assign(text, strnlen(text, size));
        munmap(mapped, size);
      }
    }
    close(fd);
  }
  static void enter(void*, wl_keyboard*, std::uint32_t, wl_surface*, wl_array*) { ignore(); }
  static void leave(void*, wl_keyboard*, std::uint32_t, wl_surface*) { ignore(); }
  static void key(void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) { ignore(); }
  // The group kept here is the fallback: KwinInput prefers the layout index KWin gives over D-Bus.
  static void modifiers(void* data, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
                        std::uint32_t group) {
    auto* session = static_cast<WaylandSession*>(data);
    std::lock_guard lock(session->mutex_);
    session->group_ = group;
  }
  static void repeat(void*, wl_keyboard*, std::int32_t, std::int32_t) { ignore(); }

  // Entries must follow the protocol's event order. libwayland keeps only the pointer to a table,
  // so these need static storage.
  static constexpr zxdg_output_v1_listener kXdgOutput{xdg_position, xdg_size, xdg_done, xdg_name, xdg_description};
  static constexpr wl_output_listener kOutput{geometry, mode, done, scale, name, description};
  static constexpr wl_seat_listener kSeat{capabilities, seat_name};
  static constexpr wl_keyboard_listener kKeyboard{keymap, enter, leave, key, modifiers, repeat};
  static constexpr wl_registry_listener kRegistry{WaylandSession::on_global, WaylandSession::on_global_remove};
};

// is_kwin is set on failure too, which lets open_kwin tell a KWin that withholds fake input from
// another compositor, then write the desktop entry and try again. The thread starts last, so
// nothing else dispatches events during connect.
std::unique_ptr<WaylandSession> WaylandSession::open(std::string& missing, bool& is_kwin) {
  std::unique_ptr<WaylandSession> session(new WaylandSession());
  const bool connected = session->connect(missing);
  is_kwin = session->is_kwin_;
  if (!connected) return nullptr;
  session->thread_ = std::thread([raw = session.get()] { raw->run(); });
  return session;
}

bool WaylandSession::connect(std::string& missing) {
  display_ = wl_display_connect(nullptr);
  if (display_ == nullptr) {
    missing = "no Wayland display to connect to";
    return false;
  }
  registry_ = wl_display_get_registry(display_);
  wl_registry_add_listener(registry_, &SessionListeners::kRegistry, this);
  // The globals, then what binding them sent (outputs, xdg-outputs, the seat), then the keymap.
  for (int round = 0; round < 3; ++round) {
    if (wl_display_roundtrip(display_) < 0) {
      missing = "the Wayland connection failed";
      return false;
    }
  }
  if (fake_input_ == nullptr) {
    missing = "KWin does not lend this program fake input (org_kde_kwin_fake_input)";
    return false;
  }
  if (fake_input_version_ < 4) {
    missing = "KWin's fake input is too old for keys (version 4 needed)";
    return false;
  }
  // Sent before open hands out the session, so it precedes any input request a caller can make.
  org_kde_kwin_fake_input_authenticate(fake_input_, "Halvo", "A paired phone acts as pointer and keyboard");
  wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd_ < 0) {
    missing = std::string("eventfd: ") + std::strerror(errno);
    return false;
  }
  // EAGAIN only means the socket is full; the unsent requests stay in libwayland's buffer.
  return wl_display_flush(display_) >= 0 || errno == EAGAIN;
}

void WaylandSession::on_global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                               std::uint32_t version) {
  auto* self = static_cast<WaylandSession*>(data);
  const std::string_view id = interface;
  // Globals only KWin offers (others also speak KDE's server-decoration protocol, org_kde_kwin_*).
  if (id.starts_with("org_kde_plasma_") || id.starts_with("kde_output_")) self->is_kwin_ = true;
  if (id == org_kde_kwin_fake_input_interface.name && self->fake_input_ == nullptr) {
    self->fake_input_ = bind<org_kde_kwin_fake_input>(registry, name, &org_kde_kwin_fake_input_interface, version, 4);
    self->fake_input_version_ = std::min(version, 4u);
  } else if (id == zxdg_output_manager_v1_interface.name && self->xdg_output_manager_ == nullptr) {
    self->xdg_output_manager_ =
        bind<zxdg_output_manager_v1>(registry, name, &zxdg_output_manager_v1_interface, version, 3);
    // Globals come in any order: outputs announced before the manager get their xdg-output here,
    // later ones in add_output.
    for (Output& output : self->outputs_) self->watch_output(output);
  } else if (id == zwlr_data_control_manager_v1_interface.name && self->data_control_ == nullptr) {
    self->data_control_ =
        bind<zwlr_data_control_manager_v1>(registry, name, &zwlr_data_control_manager_v1_interface, version, 2);
  } else if (id == wl_seat_interface.name && self->seat_ == nullptr) {
    self->seat_ = bind<wl_seat>(registry, name, &wl_seat_interface, version, 5);
    wl_seat_add_listener(self->seat_, &SessionListeners::kSeat, self);
  } else if (id == wl_output_interface.name) {
    self->add_output(name, version);
  }
}

void WaylandSession::add_output(std::uint32_t name, std::uint32_t version) {
  std::lock_guard lock(mutex_);
  // The listeners keep this element's address, so outputs_ must be a container whose elements do
  // not move when others are added or erased.
  Output& output = outputs_.emplace_back();
  output.session = this;
  output.name = name;
  output.output = bind<wl_output>(registry_, name, &wl_output_interface, version, 2);
  wl_output_add_listener(output.output, &SessionListeners::kOutput, &output);
  watch_output(output);
}

void WaylandSession::watch_output(Output& output) {
  if (xdg_output_manager_ == nullptr || output.xdg != nullptr) return;
  output.xdg = zxdg_output_manager_v1_get_xdg_output(xdg_output_manager_, output.output);
  zxdg_output_v1_add_listener(output.xdg, &SessionListeners::kXdgOutput, &output);
}

void WaylandSession::on_global_remove(void* data, wl_registry*, std::uint32_t name) {
  auto* self = static_cast<WaylandSession*>(data);
  std::lock_guard lock(self->mutex_);
  for (auto it = self->outputs_.begin(); it != self->outputs_.end(); ++it) {
    // Names of globals other than outputs match nothing here. The proxies are destroyed before the
    // erase because their listeners point at the element, and the loop ends because the erase
    // invalidates the iterator.
    if (it->name != name) continue;
    if (it->xdg != nullptr) zxdg_output_v1_destroy(it->xdg);
    wl_output_destroy(it->output);
    self->outputs_.erase(it);
    break;
  }
}

bool WaylandSession::layout(std::vector<Rect>& out) const {
  std::lock_guard lock(mutex_);
  out.clear();
  for (const Output& output : outputs_) {
    // An output whose size has not arrived yet is left out; with none left the result is false.
    if (output.width <= 0 || output.height <= 0) continue;
    out.push_back(Rect{Point{double(output.x), double(output.y)}, double(output.width), double(output.height)});
  }
  // KWin names no primary output to plain clients; the one at the origin stands in for it.
  std::stable_partition(out.begin(), out.end(), [](const Rect& r) { return r.origin == Point{}; });
  return !out.empty();
}

std::string WaylandSession::keymap(std::uint32_t& group) const {
  std::lock_guard lock(mutex_);
  group = group_;
  return keymap_;
}

// Does not wait when the socket is full: the flag and the wake-up leave the rest to the session's
// thread.
void WaylandSession::flush() {
  if (wl_display_flush(display_) < 0 && errno == EAGAIN) {
    flush_pending_ = true;
    wake();
  }
}

// The job is queued before the wake-up, or the thread could wake, find nothing and sleep again.
// The lock is released first so that the woken thread need not wait for it.
void WaylandSession::post(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  wake();
}

// Writes add up in the eventfd's counter, so two wake-ups may be read as one and the reader must
// not count on one per job. The result can be ignored: a counter too full to add to is already
// readable.
void WaylandSession::wake() {
  const std::uint64_t one = 1;
  [[maybe_unused]] const auto written = write(wake_fd_, &one, sizeof one);
}

}  // namespace halvo::input::wayland::kwin
