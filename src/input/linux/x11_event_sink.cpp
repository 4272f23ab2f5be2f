#include "input/linux/x11_event_sink.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

#include "core/log.h"
#include "input/key_table.h"
#include "input/linux/x11_desktops.h"
#include "input/linux/x11_keyboard.h"
#include "input/linux/x11_keys.h"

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
  return type == mouse_event_type::kLeftUp || type == mouse_event_type::kRightUp ||
         type == mouse_event_type::kOtherUp;
}

// Whole clicks of `step` in `rest` (towards zero), leaving the fraction in `rest`.
long take_clicks(double& rest, double step) {
  const double clicks = std::trunc(rest / step);
  rest -= clicks * step;
  return static_cast<long>(clicks);
}

}  // namespace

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

  ~Impl() {
    keyboard.reset();
    XCloseDisplay(display);
  }

  // Our connection gets every MappingNotify (our own remaps included); reading them keeps the
  // queue from growing and Xlib's keysym lookups current. One keyboard map change arrives once per
  // input device, so the keyboard ones are refreshed once, over all their keycodes.
  void drain() {
    std::optional<XMappingEvent> keys;
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type != MappingNotify) {
        continue;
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
    if (keys) {
      XRefreshKeyboardMapping(&*keys);
      keyboard->mapping_changed();
    }
  }

  std::optional<std::vector<Rect>> read_monitors() {
    if (!monitors) {
      return std::nullopt;
    }
    int count = 0;
    XRRMonitorInfo* info = XRRGetMonitors(display, root, True, &count);
    if (info == nullptr) {
      return std::nullopt;
    }
    std::vector<Rect> rects;
    // The primary monitor first: it is the main display.
    for (int i = 0; i < count; ++i) {
      const Rect r{{double(info[i].x), double(info[i].y)}, double(info[i].width), double(info[i].height)};
      info[i].primary ? (void)rects.insert(rects.begin(), r) : rects.push_back(r);
    }
    XRRFreeMonitors(info);
    return rects;
  }

  // Waits until the server has the events: whoever looks next (the phone's next frame, another
  // client) sees their effect, and a round trip on a local socket costs little next to a frame.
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
                   XRRQueryVersion(display, &rr_major, &rr_minor) &&
                   (rr_major > 1 || (rr_major == 1 && rr_minor >= 5));
  impl->keyboard.emplace(display, options.remap_pause, options.settle_clients);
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

std::optional<std::vector<Rect>> X11EventSink::active_displays() {
  if (!impl_) {
    return std::nullopt;
  }
  std::lock_guard lock(impl_->mutex);
  std::optional<std::vector<Rect>> rects = impl_->read_monitors();
  if (rects && rects->empty()) {
    return std::nullopt;
  }
  return rects;
}

Rect X11EventSink::main_display() {
  if (!impl_) {
    return {};
  }
  std::lock_guard lock(impl_->mutex);
  if (const auto rects = impl_->read_monitors(); rects && !rects->empty()) {
    return rects->front();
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
  impl_->sync();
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
  impl_->sync();
}

void X11EventSink::post_key(EventSource source, const KeyEvent& event) {
  post_keys(source, std::span<const KeyEvent>(&event, 1));
}

// One lock and one round trip for the whole sequence; spare keycodes are moved a batch at a time,
// ahead of the first press that needs them.
void X11EventSink::post_keys(EventSource, std::span<const KeyEvent> events) {
  if (!impl_) {
    return;
  }
  std::lock_guard lock(impl_->mutex);
  for (std::size_t i = 0; i < events.size(); ++i) {
    const KeyEvent& event = events[i];
    const std::vector<KeySym> keys = x11::event_keysyms(event);
    if (keys.empty()) {
      continue;
    }
    if (event.down) {
      impl_->drain();
      x11::place_ahead(*impl_->keyboard, events.subspan(i));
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
  impl_->sync();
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
  impl_->with_modifiers({XK_Control_L}, {}, [&] { impl_->click(clicks > 0 ? kWheelUp : kWheelDown, std::labs(clicks)); });
  impl_->sync();
}

void X11EventSink::switch_desktop(int step) {
  if (!impl_) {
    return;
  }
  std::lock_guard lock(impl_->mutex);
  x11::switch_desktop(impl_->display, impl_->root, step);
}

}  // namespace halvo::input
