/*
 * Keeps a local picture of the compositor's globals, monitors and keymap, filled in by libwayland
 * callbacks. connect() makes a first round trip so that the registry handler can fill globals_ and
 * outputs_; bind() looks names up there, so it finds nothing before that. Further round trips let
 * the seat produce a keyboard and the keyboard its keymap. Later changes arrive when events are
 * dispatched, as in refresh() and roundtrip(), and the callbacks run on the dispatching thread.
 * Listeners hold raw pointers to the WaylandDisplay or to one Output, so neither may move or die
 * before its proxies.
 */
#include "input/linux/wayland/common/wayland_display.h"

#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "xdg-output-unstable-v1-client-protocol.h"

namespace halvo::input::wayland {
namespace {

// An xkb keymap text is tens of kilobytes; anything far larger is not one.
constexpr std::uint32_t kKeymapLimit = 1 << 20;
// How long a flush waits for a compositor that reads nothing: one that hangs must not hold the phone's
// input for long.
constexpr int kFlushTimeoutMs = 1000;

}  // namespace

// One monitor, filled piecemeal by the two listeners below. It lives behind a unique_ptr because
// its address is the listeners' data pointer, which must survive growth of outputs_.
struct WaylandDisplay::Output {
  std::uint32_t name = 0;
  wl_output* output = nullptr;
  zxdg_output_v1* xdg = nullptr;
  // From wl_output: the position and the current mode in device pixels, and the scale.
  std::int32_t x = 0, y = 0, mode_width = 0, mode_height = 0, scale = 1;
  // From xdg-output: the logical rectangle (what the compositor's layout and pointer use).
  std::optional<Rect> logical;

  // The logical rectangle wins once any xdg-output event has come. Otherwise the mode is divided
  // by the scale: 3840x2160 at scale 2 gives 1920x1080, while the position is used unscaled. A
  // scale of zero or less counts as 1.
  Rect rect() const {
    if (logical) return *logical;
    const double s = scale > 0 ? scale : 1;
    return Rect{{double(x), double(y)}, mode_width / s, mode_height / s};
  }

  // The xdg-output was made from the wl_output, so it goes first. It is null when the compositor
  // has no xdg-output manager.
  ~Output() {
    if (xdg != nullptr) zxdg_output_v1_destroy(xdg);
    if (output != nullptr) wl_output_destroy(output);
  }
};

namespace {

using Output = WaylandDisplay::Output;

// Unused events still get an empty handler, because libwayland aborts when an event arrives for a
// null one.
const wl_output_listener kOutput{
    .geometry =
        [](void* data, wl_output*, std::int32_t x, std::int32_t y, std::int32_t, std::int32_t, std::int32_t,
           const char*, const char*, std::int32_t) {
          static_cast<Output*>(data)->x = x;
          static_cast<Output*>(data)->y = y;
        },
    .mode =
        [](void* data, wl_output*, std::uint32_t flags, std::int32_t width, std::int32_t height, std::int32_t) {
          // A compositor may list several modes; only the one flagged current may set the size.
          if ((flags & WL_OUTPUT_MODE_CURRENT) != 0) {
            static_cast<Output*>(data)->mode_width = width;
            static_cast<Output*>(data)->mode_height = height;
          }
        },
    .done = [](void*, wl_output*) {},
    .scale = [](void* data, wl_output*, std::int32_t factor) { static_cast<Output*>(data)->scale = factor; },
    .name = [](void*, wl_output*, const char*) {},
    .description = [](void*, wl_output*, const char*) {},
};

const zxdg_output_v1_listener kXdgOutput{
    .logical_position =
        [](void* data, zxdg_output_v1*, std::int32_t x, std::int32_t y) {
          auto& out = *static_cast<Output*>(data);
          // Position and size come as separate events in either order, so each handler starts from
          // what is already stored and replaces its own half.
          Rect r = out.logical.value_or(Rect{});
          r.origin = {double(x), double(y)};
          out.logical = r;
        },
    .logical_size =
        [](void* data, zxdg_output_v1*, std::int32_t width, std::int32_t height) {
          auto& out = *static_cast<Output*>(data);
          Rect r = out.logical.value_or(Rect{});
          r.width = width;
          r.height = height;
          out.logical = r;
        },
    .done = [](void*, zxdg_output_v1*) {},
    .name = [](void*, zxdg_output_v1*, const char*) {},
    .description = [](void*, zxdg_output_v1*, const char*) {},
};

// The keymap's text, read from the shared memory the compositor sent.
std::string read_keymap(std::int32_t fd, std::uint32_t size) {
  std::string text;
  // Zero cannot be mapped, and a size above 1048576 is refused before mapping. Both give an empty
  // text, as a failed mmap does, and the descriptor is closed in every case.
  if (size > 0 && size <= kKeymapLimit) {
    void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (map != MAP_FAILED) {
      const char* chars = static_cast<const char*>(map);
      // The announced size normally counts the closing NUL, which must not end up in the string:
      // "abcd" sent with size 5 gives 4 characters. Without a NUL, strnlen stops at size and stays
      // inside the mapping.
      text.assign(chars, ::strnlen(chars, size));
      ::munmap(map, size);
    }
  }
  ::close(fd);
  return text;
}

}  // namespace

const wl_keyboard_listener WaylandDisplay::kKeyboard{
    .keymap =
        [](void* data, wl_keyboard*, std::uint32_t format, std::int32_t fd, std::uint32_t size) {
          auto& self = *static_cast<WaylandDisplay*>(data);
          // The descriptor belongs to us even when the format is of no use, so it is closed here;
          // the earlier keymap text stays.
          if (format != WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1) {
            ::close(fd);
            return;
          }
          // Stored before the callback runs, so that a callback calling seat_keymap() sees the new
          // text. A failed read stores an empty text and is announced too.
          self.seat_keymap_ = read_keymap(fd, size);
          if (self.keymap_changed_) self.keymap_changed_();
        },
    .enter = [](void*, wl_keyboard*, std::uint32_t, wl_surface*, wl_array*) {},
    .leave = [](void*, wl_keyboard*, std::uint32_t, wl_surface*) {},
    .key = [](void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {},
    .modifiers = [](void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {},
    .repeat_info = [](void*, wl_keyboard*, std::int32_t, std::int32_t) {},
};

const wl_seat_listener WaylandDisplay::kSeat{
    .capabilities =
        [](void* data, wl_seat* seat, std::uint32_t caps) {
          auto& self = *static_cast<WaylandDisplay*>(data);
          // Capabilities can be announced repeatedly; the null check keeps a second event from
          // replacing, and leaking, the keyboard.
          if ((caps & WL_SEAT_CAPABILITY_KEYBOARD) != 0 && self.keyboard_ == nullptr) {
            self.keyboard_ = wl_seat_get_keyboard(seat);
            wl_keyboard_add_listener(self.keyboard_, &kKeyboard, &self);
          }
        },
    .name = [](void*, wl_seat*, const char*) {},
};

const wl_registry_listener WaylandDisplay::kRegistry{
    .global =
        [](void* data, wl_registry*, std::uint32_t name, const char* interface, std::uint32_t version) {
          auto& self = *static_cast<WaylandDisplay*>(data);
          // The name is copied into a std::string because the event's own string does not outlive
          // the handler.
          self.globals_.push_back({name, interface, version});
          // Outputs are bound at once, as any number may come and go; other globals wait for a
          // call to bind().
          if (std::strcmp(interface, wl_output_interface.name) == 0) self.add_output(name, version);
        },
    .global_remove =
        [](void* data, wl_registry*, std::uint32_t name) {
          auto& self = *static_cast<WaylandDisplay*>(data);
          std::erase_if(self.globals_, [&](const Global& g) { return g.name == name; });
          std::erase_if(self.outputs_, [&](const auto& o) { return o->name == name; });
        },
};

std::unique_ptr<WaylandDisplay> WaylandDisplay::connect(std::string& missing) {
  // The constructor is private, so make_unique cannot be used. An early return below destroys the
  // half-built object, which the destructor's null checks allow.
  std::unique_ptr<WaylandDisplay> self(new WaylandDisplay);
  // libwayland opens its socket close-on-exec.
  self->display_ = wl_display_connect(nullptr);
  if (self->display_ == nullptr) {
    missing = "the Wayland display ($WAYLAND_DISPLAY) cannot be reached";
    return nullptr;
  }
  self->registry_ = wl_display_get_registry(self->display_);
  wl_registry_add_listener(self->registry_, &kRegistry, self.get());
  if (!self->roundtrip()) {
    missing = "the Wayland display closed the connection";
    return nullptr;
  }
  // Either bind may give null without failing connect(): without the manager, layouts come from
  // wl_output alone, and without a seat no keymap arrives.
  self->xdg_outputs_ = static_cast<zxdg_output_manager_v1*>(self->bind(&zxdg_output_manager_v1_interface, 2));
  self->seat_ = static_cast<wl_seat*>(self->bind(&wl_seat_interface, 5));
  if (self->seat_ != nullptr) wl_seat_add_listener(self->seat_, &kSeat, self.get());
  self->watch_outputs();
  // Two round trips: the seat's capabilities bring a keyboard, whose keymap comes after.
  self->roundtrip();
  self->roundtrip();
  return self;
}

WaylandDisplay::~WaylandDisplay() {
  // Cleared by hand because members are destroyed after this body, when the display is already
  // gone, and ~Output still needs it. For the same reason the disconnect comes last.
  outputs_.clear();
  if (keyboard_ != nullptr) wl_keyboard_destroy(keyboard_);
  if (seat_ != nullptr) wl_seat_destroy(seat_);
  if (xdg_outputs_ != nullptr) zxdg_output_manager_v1_destroy(xdg_outputs_);
  if (registry_ != nullptr) wl_registry_destroy(registry_);
  if (display_ != nullptr) wl_display_disconnect(display_);
}

std::uint32_t WaylandDisplay::version_of(const char* interface) const {
  for (const Global& g : globals_) {
    if (g.interface == interface) return g.version;
  }
  return 0;
}

void* WaylandDisplay::bind(const wl_interface* interface, std::uint32_t version) {
  for (const Global& g : globals_) {
    if (g.interface == interface->name) {
      // Asking for more than the compositor offers is a protocol error, hence the minimum: 5
      // wanted and 3 offered binds 3. Each call makes a new proxy, which the caller must destroy.
      return wl_registry_bind(registry_, g.name, interface, std::min(version, g.version));
    }
  }
  return nullptr;
}

void WaylandDisplay::add_output(std::uint32_t name, std::uint32_t version) {
  auto out = std::make_unique<Output>();
  out->name = name;
  // Version 2 brings the scale event. From a version 1 output none comes, and the scale keeps its
  // default of 1.
  out->output = static_cast<wl_output*>(wl_registry_bind(registry_, name, &wl_output_interface, std::min(version, 2u)));
  wl_output_add_listener(out->output, &kOutput, out.get());
  outputs_.push_back(std::move(out));
  // Serves monitors plugged in later; during the first round trip the manager is still null and
  // this does nothing.
  watch_outputs();
}

// Outputs announced before the xdg-output manager was bound get their xdg-output here.
void WaylandDisplay::watch_outputs() {
  if (xdg_outputs_ == nullptr) return;
  for (auto& out : outputs_) {
    // Runs again after each added output, so those already watched are skipped.
    if (out->xdg == nullptr) {
      out->xdg = zxdg_output_manager_v1_get_xdg_output(xdg_outputs_, out->output);
      zxdg_output_v1_add_listener(out->xdg, &kXdgOutput, out.get());
    }
  }
}

bool WaylandDisplay::refresh() {
  // Preparing to read fails while events are still queued, so they are handled until the queue is
  // empty.
  while (wl_display_prepare_read(display_) != 0) {
    if (wl_display_dispatch_pending(display_) < 0) return false;
  }
  wl_display_flush(display_);
  pollfd p{wl_display_get_fd(display_), POLLIN, 0};
  // A successful prepare must be paired with a read or a cancel, or other readers of this display
  // would block. The zero timeout makes poll return at once.
  if (::poll(&p, 1, 0) > 0) {
    if (wl_display_read_events(display_) < 0) return false;
  } else {
    wl_display_cancel_read(display_);
  }
  // Reading only queues the events; the handlers run here.
  return wl_display_dispatch_pending(display_) >= 0;
}

// A long text fills the socket faster than the compositor reads it; what is left would otherwise wait
// for the next event, so we wait (boundedly) until the compositor has taken it all.
bool WaylandDisplay::flush() {
  for (;;) {
    if (wl_display_flush(display_) >= 0) return true;
    if (errno != EAGAIN) return false;
    pollfd p{wl_display_get_fd(display_), POLLOUT, 0};
    // The limit covers one wait, not the whole call: each time the socket takes more, a new second
    // starts.
    if (::poll(&p, 1, kFlushTimeoutMs) <= 0) return false;
  }
}

// Blocks with no time limit, and runs the listeners for events that arrive meanwhile.
bool WaylandDisplay::roundtrip() { return wl_display_roundtrip(display_) >= 0; }

bool WaylandDisplay::layout(std::vector<Rect>& out) const {
  // With no monitors the caller's vector is left as it was.
  if (outputs_.empty()) return false;
  out.clear();
  for (const auto& o : outputs_) out.push_back(o->rect());
  // The main display is the one at the layout's origin, else the one nearest it.
  const auto main = std::min_element(out.begin(), out.end(), [](const Rect& a, const Rect& b) {
    // Distance is |x| + |y|: origins (-1920, 0), (0, 0) and (1920, 0) give 1920, 0 and 1920, so
    // the second wins. On a tie the earlier one does.
    return std::abs(a.origin.x) + std::abs(a.origin.y) < std::abs(b.origin.x) + std::abs(b.origin.y);
  });
  // Moves the main display to the front and keeps the order of the rest: A, B, C with C as main
  // becomes C, A, B.
  std::rotate(out.begin(), main, main + 1);
  return true;
}

}  // namespace halvo::input::wayland
