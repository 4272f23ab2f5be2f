#include "input/linux/x11_event_sink.h"

#include <fcntl.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/log.h"
#include "input/key_table.h"
#include "input/linux/x11_connection.h"
#include "input/linux/x11_desktops.h"
#include "input/linux/x11_keyboard.h"
#include "input/linux/x11_keys.h"
#include "input/linux/x11_send.h"

namespace halvo::input {
namespace {

static_assert(std::is_same_v<KeySym, x11::Keysym>);

constexpr std::string_view kTarget = "halvo::input::x11";

constexpr unsigned kLeft = 1, kMiddle = 2, kRight = 3;
constexpr unsigned kWheelUp = 4, kWheelDown = 5, kWheelLeft = 6, kWheelRight = 7;

unsigned x_button(int button) { return button == 1 ? kRight : button == 2 ? kMiddle : kLeft; }

bool is_press(int type) {
  return type == mouse_event_type::kLeftDown || type == mouse_event_type::kRightDown ||
         type == mouse_event_type::kOtherDown;
}
bool is_release(int type) {
  return type == mouse_event_type::kLeftUp || type == mouse_event_type::kRightUp || type == mouse_event_type::kOtherUp;
}

// Whole clicks of `step` in `rest` (towards zero), leaving the fraction in `rest`.
long take_clicks(double& rest, double step) {
  const double clicks = std::trunc(rest / step);
  rest -= clicks * step;
  return static_cast<long>(clicks);
}

}  // namespace

using SteadyClock = std::chrono::steady_clock;

// How long a display layout read from the server is used before it is read again: the time a
// changed layout (a monitor plugged in, or set by hand with `xrandr --setmonitor`) may take to show.
// We take no RandR notifications: they would reach us only with the next round trip, and while the
// pointer moves the next one is this read.
constexpr std::chrono::milliseconds kLayoutLifetime{100};

struct X11EventSink::Impl {
  Display* display = nullptr;
  Window root = 0;
  bool monitors = false;  // RandR 1.5
  std::optional<x11::XKeyboard> keyboard;
  std::mutex mutex;
  std::uint64_t next_source = 1;
  double wheel_rest_v = 0.0;
  double wheel_rest_h = 0.0;
  double zoom_rest = 0.0;
  // The monitors as last read (primary first), and when; empty when they could not be read.
  std::vector<Rect> layout;
  std::optional<SteadyClock::time_point> layout_read;
  std::unique_ptr<x11::ConnectionWatch> watch;

  ~Impl() {
    if (watch) watch->stop();
    keyboard.reset();
    // After an I/O error XCloseDisplay waits for a lock that is never released again (libX11 1.8); the
    // connection is gone anyway, and the process is on its way out.
    if (!watch || !watch->lost()) XCloseDisplay(display);
  }

  // Sends what Xlib has buffered and handles what the server sent us, without waiting for it. Our
  // connection gets every MappingNotify (our own remaps included); reading them keeps the queue from
  // growing and Xlib's keysym lookups current.
  void drain() {
    std::optional<XMappingEvent> keys;
    while (XPending(display) > 0) {
      handle_next(keys);
    }
    refresh_keys(keys);
  }

  // What Xlib has already read, without reading the socket: the round trips we do make (the pointer
  // location, the layout) bring the server's events in.
  void handle_queued() {
    std::optional<XMappingEvent> keys;
    while (XEventsQueued(display, QueuedAlready) > 0) {
      handle_next(keys);
    }
    refresh_keys(keys);
  }

  // One keyboard map change arrives once per input device, so the keyboard ones are collected in
  // `keys` and refreshed once, over all their keycodes.
  void handle_next(std::optional<XMappingEvent>& keys) {
    XEvent event;
    XNextEvent(display, &event);
    if (event.type != MappingNotify) {
      return;
    }
    if (event.xmapping.request != MappingKeyboard) {
      XRefreshKeyboardMapping(&event.xmapping);
    } else if (!keys) {
      keys = event.xmapping;
    } else {
      const int end = std::max(keys->first_keycode + keys->count, event.xmapping.first_keycode + event.xmapping.count);
      keys->first_keycode = std::min(keys->first_keycode, event.xmapping.first_keycode);
      keys->count = end - keys->first_keycode;
    }
  }

  void refresh_keys(std::optional<XMappingEvent>& keys) {
    if (keys) {
      XRefreshKeyboardMapping(&*keys);
      keyboard->mapping_changed();
    }
  }

  void read_monitors() {
    layout.clear();
    int count = 0;
    XRRMonitorInfo* info = XRRGetMonitors(display, root, True, &count);
    if (info == nullptr) {
      return;
    }
    // The primary monitor first: it is the main display.
    for (int i = 0; i < count; ++i) {
      const Rect r{{double(info[i].x), double(info[i].y)}, double(info[i].width), double(info[i].height)};
      info[i].primary ? (void)layout.insert(layout.begin(), r) : layout.push_back(r);
    }
    XRRFreeMonitors(info);
  }

  // The monitors, read from the server only when the last read is too old: a pointer move then costs
  // no round trip. Nothing without RandR 1.5 or monitors.
  const std::vector<Rect>* current_layout() {
    if (!monitors) {
      return nullptr;
    }
    handle_queued();
    const SteadyClock::time_point now = SteadyClock::now();
    if (!layout_read || now - *layout_read >= kLayoutLifetime) {
      read_monitors();
      layout_read = now;
    }
    return layout.empty() ? nullptr : &layout;
  }

  // Hands the events to the server without waiting for it to process them: the server handles one
  // client's requests in order, so nothing we post later can overtake them, and the phone's next
  // frame does not wait for a round trip. Nor does it read what the server sent: the round trips
  // we do make bring that in (see handle_queued).
  void flush() {
    x11::send_requests(display);
    handle_queued();
  }

  // Waits until the server has the events. Only typing needs it: a key on a spare keycode must have
  // reached the server before that keycode may be given another keysym, or the focused client could
  // read the key with the new one (see XKeyboard::delivered).
  void sync() {
    XSync(display, False);
    drain();
  }

  void click(unsigned button, long times) {
    for (long i = 0; i < times; ++i) {
      XTestFakeButtonEvent(display, button, True, CurrentTime);
      XTestFakeButtonEvent(display, button, False, CurrentTime);
    }
  }

  // Presses `mods` (those not already held) around `body`.
  template <class Fn>
  void with_modifiers(const std::vector<KeySym>& mods, const std::vector<KeySym>& own, Fn&& body) {
    std::vector<KeySym> pressed;
    for (const KeySym m : mods) {
      if (std::find(own.begin(), own.end(), m) == own.end() && !keyboard->is_down(m)) {
        keyboard->press(m);
        pressed.push_back(m);
      }
    }
    body();
    for (auto it = pressed.rbegin(); it != pressed.rend(); ++it) {
      keyboard->release(*it);
    }
  }
};

std::shared_ptr<X11EventSink> X11EventSink::open(const X11Options& options) {
  // The pinch watcher posts from its own thread; our mutex serialises every call, this keeps Xlib
  // safe should another part of the process share its internals.
  XInitThreads();
  const char* name = options.display_name.empty() ? nullptr : options.display_name.c_str();
  Display* display = XOpenDisplay(name);
  if (display == nullptr) {
    log::warn(kTarget, "X ekranı açılamadı; giriş olayları gönderilmeyecek", {{"display", XDisplayName(name)}});
    return std::shared_ptr<X11EventSink>(new X11EventSink(nullptr));
  }
  // libxcb opens the connection close-on-exec already; this keeps it so with any other transport.
  ::fcntl(ConnectionNumber(display), F_SETFD, FD_CLOEXEC);
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(display, &event_base, &error_base, &major, &minor)) {
    log::warn(kTarget, "X sunucusunda XTEST yok; giriş olayları gönderilmeyecek", {{"display", XDisplayName(name)}});
    XCloseDisplay(display);
    return std::shared_ptr<X11EventSink>(new X11EventSink(nullptr));
  }
  auto impl = std::make_unique<Impl>();
  impl->display = display;
  impl->root = DefaultRootWindow(display);
  int rr_major = 0, rr_minor = 0;
  impl->monitors = XRRQueryExtension(display, &event_base, &error_base) &&
                   XRRQueryVersion(display, &rr_major, &rr_minor) && (rr_major > 1 || (rr_major == 1 && rr_minor >= 5));
  impl->keyboard.emplace(display, options.keycode_min_age);
  Impl& watched = *impl;
  impl->watch = std::make_unique<x11::ConnectionWatch>(
      display,
      [&watched] {
        std::lock_guard lock(watched.mutex);
        watched.drain();
      },
      options.on_lost);
  return std::shared_ptr<X11EventSink>(new X11EventSink(std::move(impl)));
}

X11EventSink::X11EventSink(std::unique_ptr<Impl> impl) : impl_(std::move(impl)), trusted_(impl_ != nullptr) {}

X11EventSink::~X11EventSink() = default;

std::optional<EventSource> X11EventSink::create_event_source() {
  if (!impl_) {
    return std::nullopt;
  }
  std::lock_guard lock(impl_->mutex);
  return EventSource{impl_->next_source++};
}

std::optional<Point> X11EventSink::pointer_location(EventSource) {
  if (!impl_) {
    return std::nullopt;
  }
  std::lock_guard lock(impl_->mutex);
  Window root = 0, child = 0;
  int x = 0, y = 0, wx = 0, wy = 0;
  unsigned mask = 0;
  if (!XQueryPointer(impl_->display, impl_->root, &root, &child, &x, &y, &wx, &wy, &mask)) {
    return std::nullopt;  // on another screen
  }
  return Point{double(x), double(y)};
}

bool X11EventSink::active_displays(std::vector<Rect>& out) {
  if (!impl_) {
    return false;
  }
  std::lock_guard lock(impl_->mutex);
  const std::vector<Rect>* layout = impl_->current_layout();
  if (layout == nullptr) {
    return false;
  }
  out.assign(layout->begin(), layout->end());
  return true;
}

Rect X11EventSink::main_display() {
  if (!impl_) {
    return {};
  }
  std::lock_guard lock(impl_->mutex);
  if (const std::vector<Rect>* layout = impl_->current_layout()) {
    return layout->front();
  }
  // Without monitors the whole screen is one display.
  const int screen = DefaultScreen(impl_->display);
  return {{0, 0}, double(DisplayWidth(impl_->display, screen)), double(DisplayHeight(impl_->display, screen))};
}

void X11EventSink::post_mouse(EventSource, const MouseEvent& event) {
  if (!impl_ || !std::isfinite(event.point.x) || !std::isfinite(event.point.y)) {
    return;
  }
  std::lock_guard lock(impl_->mutex);
  const int x = static_cast<int>(std::lround(event.point.x));
  const int y = static_cast<int>(std::lround(event.point.y));
  // A button event happens where it says, as a click at a point does on other systems.
  XTestFakeMotionEvent(impl_->display, -1, x, y, CurrentTime);
  if (is_press(event.type) || is_release(event.type)) {
    XTestFakeButtonEvent(impl_->display, x_button(event.button), is_press(event.type), CurrentTime);
  }
  impl_->flush();
}

void X11EventSink::post_scroll(EventSource, const ScrollEvent& event) {
  if (!impl_) {
    return;
  }
  std::lock_guard lock(impl_->mutex);
  impl_->wheel_rest_v += event.wheel1;
  impl_->wheel_rest_h += event.wheel2;
  const long v = take_clicks(impl_->wheel_rest_v, kPixelsPerWheelClick);
  const long h = take_clicks(impl_->wheel_rest_h, kPixelsPerWheelClick);
  impl_->click(v > 0 ? kWheelUp : kWheelDown, std::labs(v));
  impl_->click(h > 0 ? kWheelLeft : kWheelRight, std::labs(h));
  impl_->flush();
}

void X11EventSink::post_key(EventSource source, const KeyEvent& event) {
  post_keys(source, std::span<const KeyEvent>(&event, 1));
}

// The waits happen between the calls, without the sink's lock: the pinch watcher may post meanwhile.
void X11EventSink::post_keys(EventSource source, std::span<const KeyEvent> events) {
  while (!events.empty()) {
    const KeysPosted posted = post_keys_until_wait(source, events);
    events = events.subspan(posted.count);
    if (posted.resume_at) std::this_thread::sleep_until(*posted.resume_at);
  }
}

// One lock and one round trip for the whole sequence; spare keycodes are moved a batch at a time,
// ahead of the first press that needs them. It stops only before a press: in a text, between one
// character's release and the next one's press, so no key of the text stays down while the caller waits.
KeysPosted X11EventSink::post_keys_until_wait(EventSource, std::span<const KeyEvent> events) {
  if (!impl_) {
    return {events.size(), std::nullopt};
  }
  std::lock_guard lock(impl_->mutex);
  KeysPosted posted{events.size(), std::nullopt};
  for (std::size_t i = 0; i < events.size(); ++i) {
    const KeyEvent& event = events[i];
    const std::vector<KeySym> keys = x11::event_keysyms(event);
    if (keys.empty()) {
      continue;
    }
    if (event.down) {
      impl_->drain();
      if (const auto free_at = x11::place_ahead(*impl_->keyboard, events.subspan(i))) {
        posted = {i, free_at};
        break;
      }
    }
    impl_->with_modifiers(x11::modifier_keysyms(event.flags), keys, [&] {
      if (event.down) {
        for (const KeySym k : keys) impl_->keyboard->press(k);
      } else {
        for (auto it = keys.rbegin(); it != keys.rend(); ++it) impl_->keyboard->release(*it);
      }
    });
  }
  impl_->sync();
  impl_->keyboard->delivered();
  return posted;
}

void X11EventSink::post_system_defined(const SystemDefinedEvent& event) {
  if (!impl_ || event.subtype != kMediaKeySubtype) {
    return;
  }
  const std::optional<KeySym> key = x11::media_keysym(static_cast<int>(event.data1 >> 16));
  const std::int64_t state = event.data1 & 0xFF00;
  if (!key || (state != kMediaKeyDown && state != kMediaKeyUp)) {
    return;
  }
  std::lock_guard lock(impl_->mutex);
  impl_->drain();
  state == kMediaKeyDown ? impl_->keyboard->press(*key) : impl_->keyboard->release(*key);
  impl_->sync();  // a media key may sit on a spare keycode too; they are rare
}

void X11EventSink::post_pinch(EventSource, const PinchEvent& event) {
  if (!impl_) {
    return;
  }
  std::lock_guard lock(impl_->mutex);
  if (event.phase != pinch_phase::kChanged) {
    impl_->zoom_rest = 0.0;
    return;
  }
  impl_->zoom_rest += event.value;
  const long clicks = take_clicks(impl_->zoom_rest, kZoomPerWheelClick);
  if (clicks == 0) {
    return;
  }
  impl_->drain();
  impl_->with_modifiers({XK_Control_L}, {},
                        [&] { impl_->click(clicks > 0 ? kWheelUp : kWheelDown, std::labs(clicks)); });
  impl_->flush();
}

void X11EventSink::switch_desktop(int step) {
  if (!impl_) {
    return;
  }
  std::lock_guard lock(impl_->mutex);
  x11::switch_desktop(impl_->display, impl_->root, step);
}

}  // namespace halvo::input
