#include "input/linux/wayland/mutter/mutter_input.h"

#include <gio/gio.h>
#include <xkbcommon/xkbcommon.h>

#include <utility>

#include "input/linux/wayland/module.h"
#include "input/linux/wayland/mutter/mutter_backend.h"
#include "input/linux/wayland/mutter/workspace_keys.h"

namespace halvo::input::wayland::mutter {
namespace {

// Held events beyond this are dropped: a session that does not start within a few thousand events
// is not going to, and the memory must stay bounded.
constexpr std::size_t kMaxHeld = 4096;
// mutter's NotifyPointerAxis flags.
constexpr guint32 kAxisSourceContinuous = 1u << 3;
// NotifyPointerAxisDiscrete's axes.
constexpr guint32 kAxisVertical = 0;
constexpr guint32 kAxisHorizontal = 1;
// Far enough to reach a monitor's corner from anywhere on it: mutter stops the pointer at the edge.
constexpr double kToCorner = -100000.0;

}  // namespace

MutterInput::MutterInput(std::unique_ptr<GlibThread> loop, std::unique_ptr<DisplayConnection> display,
                         std::unique_ptr<SeatWatcher> seat)
    : loop_(std::move(loop)), display_(std::move(display)), seat_(std::move(seat)) {
  monitors_ = display_->monitors();
  loop_->run([this] {
    if (seat_) seat_->on_devices([this] { maybe_ready(); });
    display_->on_change([this](std::vector<Monitor> monitors) {
      std::lock_guard lock(mutex_);
      monitors_ = std::move(monitors);
    });
  });
}

MutterInput::~MutterInput() {
  {
    std::lock_guard lock(mutex_);
    active_ = false;
    drop_held();
  }
  loop_->run([this] {
    stop_session();
    retiring_.clear();
    seat_.reset();
    display_.reset();
  });
}

void MutterInput::watch_session(std::function<void()> on_lost) {
  loop_->run([&] { display_->on_vanished(std::move(on_lost)); });
}

void MutterInput::control_started() {
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(mutex_);
    generation = ++generation_;
    drop_held();
    active_ = true;
  }
  loop_->post([this, generation] { start_session(generation); });
}

void MutterInput::control_ended() {
  {
    std::lock_guard lock(mutex_);
    ++generation_;
    drop_held();
    active_ = false;
  }
  loop_->post([this] { stop_session(); });
}

bool MutterInput::layout(std::vector<Rect>& out) {
  std::lock_guard lock(mutex_);
  if (monitors_.empty()) return false;
  out.clear();
  for (const Monitor& monitor : monitors_) out.push_back(monitor.rect);
  return true;
}

void MutterInput::scroll(double dx, double dy, std::int32_t steps_x, std::int32_t steps_y) {
  // mutter sends each call to clients as a frame of its own, and clients add a frame's discrete
  // steps and its pixels as separate scrolls: a wheel step goes as a step only (mutter gives it its
  // pixel distance), a finer movement as pixels only.
  if (steps_y != 0) submit(call("NotifyPointerAxisDiscrete", g_variant_new("(ui)", kAxisVertical, steps_y)));
  if (steps_x != 0) submit(call("NotifyPointerAxisDiscrete", g_variant_new("(ui)", kAxisHorizontal, steps_x)));
  const double smooth_x = steps_x != 0 ? 0.0 : dx;
  const double smooth_y = steps_y != 0 ? 0.0 : dy;
  if (smooth_x != 0.0 || smooth_y != 0.0) {
    submit(call("NotifyPointerAxis", g_variant_new("(ddu)", smooth_x, smooth_y, kAxisSourceContinuous)));
  }
}

void MutterInput::type_text(std::u32string_view text) {
  if (text.empty()) return;
  if (seat_ && seat_->holds(text)) {
    for (char32_t c : text) {
      const std::uint32_t sym = keysym_for(c);
      keysym(sym, true);
      keysym(sym, false);
    }
    return;
  }
  submit(Event{nullptr, nullptr, std::nullopt, std::u32string(text)});
}

void MutterInput::switch_desktop(int step) {
  if (step == 0) return;
  const std::vector<std::uint32_t> keys = workspace_shortcut(step);
  const int times = step > 0 ? step : -step;
  for (int i = 0; i < times; ++i) {
    for (std::uint32_t sym : keys) keysym(sym, true);
    for (auto sym = keys.rbegin(); sym != keys.rend(); ++sym) keysym(*sym, false);
  }
}

void MutterInput::submit(Event event) {
  std::lock_guard lock(mutex_);
  if (!active_) {
    release(event);
    return;
  }
  const bool text = !event.text.empty();
  if (ready_ && !pasting_ && held_.empty() && !text) {
    send_now(event);
    release(event);
    return;
  }
  if (held_.size() >= kMaxHeld) {
    if (!dropped_logged_) log_event(log::Level::Warn, "GNOME oturumu başlamadı; giriş olayları atlanıyor");
    dropped_logged_ = true;
    release(event);
    return;
  }
  held_.push_back(std::move(event));
  // Text waits for the GLib thread even when nothing else does: it may have to use the clipboard.
  if (ready_ && !pasting_ && held_.size() == 1) loop_->post([this] { drain(); });
}

// With the lock held.
void MutterInput::send_now(Event& event) {
  if (!session_) return;
  if (event.absolute) {
    place(*event.absolute);
  } else if (!event.text.empty()) {
    for (char32_t c : event.text) {
      const std::uint32_t sym = keysym_for(c);
      session_->send("NotifyKeyboardKeysym", g_variant_new("(ub)", sym, TRUE));
      session_->send("NotifyKeyboardKeysym", g_variant_new("(ub)", sym, FALSE));
    }
  } else {
    if (placed_ && std::string_view(event.method) == "NotifyPointerMotionRelative") {
      double dx = 0.0;
      double dy = 0.0;
      g_variant_get(event.params, "(dd)", &dx, &dy);
      placed_ = Point{placed_->x + dx, placed_->y + dy};
    }
    session_->send(event.method, g_variant_ref(event.params));
  }
}

// With the lock held. A monitor's stream takes positions in its own pixels; without streams
// (no PipeWire) the pointer is first pushed into the corner of its monitor, taken to be the
// primary one's origin, and then moved relatively from there on.
void MutterInput::place(Point point) {
  const Monitor* monitor = monitor_at(monitors_, point);
  const std::string* stream = monitor != nullptr ? session_->stream(monitor->connector) : nullptr;
  if (stream != nullptr) {
    const double x = (point.x - monitor->rect.origin.x) * monitor->stream_scale;
    const double y = (point.y - monitor->rect.origin.y) * monitor->stream_scale;
    session_->send("NotifyPointerMotionAbsolute", g_variant_new("(sdd)", stream->c_str(), x, y));
    return;
  }
  if (!placed_) {
    session_->send("NotifyPointerMotionRelative", g_variant_new("(dd)", kToCorner, kToCorner));
    placed_ = monitors_.empty() ? Point{} : monitors_.front().rect.origin;
  }
  session_->send("NotifyPointerMotionRelative", g_variant_new("(dd)", point.x - placed_->x, point.y - placed_->y));
  placed_ = point;
}

// With the lock held.
void MutterInput::drop_held() {
  for (Event& event : held_) release(event);
  held_.clear();
  dropped_logged_ = false;
}

std::unique_ptr<VirtualInput> open(std::string& missing) {
  auto loop = std::make_unique<GlibThread>();
  std::unique_ptr<DisplayConnection> display;
  std::unique_ptr<SeatWatcher> seat;
  loop->run([&] {
    display = DisplayConnection::open(missing);
    if (display) seat = SeatWatcher::open(loop->context());
  });
  if (!display) return nullptr;
  return std::make_unique<MutterInput>(std::move(loop), std::move(display), std::move(seat));
}

}  // namespace halvo::input::wayland::mutter
