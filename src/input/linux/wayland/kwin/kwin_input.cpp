// The KWin backend: fake input for the pointer and keys, the active layout's keys for text and the
// clipboard for characters outside it, KWin's D-Bus for desktops.
//
// Requests go out on the caller's thread, which costs a write to the socket and no round trip. A
// paste must wait for the compositor, so it runs on the session's thread; while it does, later
// operations queue behind it and run there in order, so that text never overtakes or trails the keys
// sent around it.

#include <linux/input-event-codes.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "fake-input-client-protocol.h"
#include "input/linux/wayland/kwin/clipboard.h"
#include "input/linux/wayland/kwin/keymap_text.h"
#include "input/linux/wayland/kwin/kwin_bus.h"
#include "input/linux/wayland/kwin/kwin_entry.h"
#include "input/linux/wayland/kwin/wayland_session.h"
#include "input/linux/wayland/module.h"
#include "input/linux/wayland/virtual_input.h"

namespace halvo::input::wayland {
namespace kwin {
namespace {

class KwinInput final : public VirtualInput {
 public:
  explicit KwinInput(std::unique_ptr<WaylandSession> session)
      : session_(std::move(session)), fake_(session_->fake_input()), clipboard_(*session_) {}

  ~KwinInput() override {
    // The clipboard's objects belong to the session's thread: they go there, before the session.
    std::mutex done_mutex;
    std::condition_variable done_changed;
    bool done = false;
    session_->post([&] {
      clipboard_.reset();
      std::lock_guard lock(done_mutex);
      done = true;
      done_changed.notify_one();
    });
    std::unique_lock lock(done_mutex);
    done_changed.wait(lock, [&] { return done; });
  }

  void watch_session(std::function<void()> on_lost) override { session_->watch_loss(std::move(on_lost)); }
  std::string name() const override { return "KDE Plasma (KWin fake input)"; }
  bool layout(std::vector<Rect>& out) override { return session_->layout(out); }

  void motion_absolute(Point p) override {
    send([=, this] {
      org_kde_kwin_fake_input_pointer_motion_absolute(fake_, wl_fixed_from_double(p.x), wl_fixed_from_double(p.y));
    });
  }
  void motion_relative(double dx, double dy) override {
    send([=, this] {
      org_kde_kwin_fake_input_pointer_motion(fake_, wl_fixed_from_double(dx), wl_fixed_from_double(dy));
    });
  }
  void button(std::uint32_t code, bool down) override {
    send([=, this] { org_kde_kwin_fake_input_button(fake_, code, down ? 1 : 0); });
  }
  // Fake input has no discrete steps: KWin turns the pixel amount into the clients' axis events.
  void scroll(double dx, double dy, std::int32_t, std::int32_t) override {
    send([=, this] {
      if (dy != 0) org_kde_kwin_fake_input_axis(fake_, WL_POINTER_AXIS_VERTICAL_SCROLL, wl_fixed_from_double(dy));
      if (dx != 0) org_kde_kwin_fake_input_axis(fake_, WL_POINTER_AXIS_HORIZONTAL_SCROLL, wl_fixed_from_double(dx));
    });
  }
  void key(std::uint32_t code, bool down) override {
    send([=, this] { org_kde_kwin_fake_input_keyboard_key(fake_, code, down ? 1 : 0); });
  }
  void type_text(std::u32string_view text) override;
  void switch_desktop(int step) override {
    if (!bus_.switch_by(step)) log_event(log::Level::Warn, "KWin's desktops cannot be switched: no session bus");
  }
  void flush() override { session_->flush(); }

 private:
  template <typename Requests>
  void send(Requests&& requests) {
    std::lock_guard lock(order_mutex_);
    if (busy_) {
      queued_.emplace_back(std::forward<Requests>(requests));
      return;
    }
    requests();
  }
  void queue_paste(std::string text, Stroke paste_key);
  void drain();
  void press(const Stroke& stroke);
  const KeymapText& keymap_text();

  std::unique_ptr<WaylandSession> session_;
  org_kde_kwin_fake_input* fake_;
  std::optional<Clipboard> clipboard_;
  KwinBus bus_;

  std::string keymap_;
  std::uint32_t group_ = 0;
  std::optional<KeymapText> keymap_text_;

  std::mutex order_mutex_;  // orders requests between callers and the session's thread
  bool busy_ = false;
  std::deque<std::function<void()>> queued_;
};

const KeymapText& KwinInput::keymap_text() {
  std::uint32_t group = 0;
  std::string keymap = session_->keymap(group);
  group = bus_.layout().value_or(group);
  if (!keymap_text_ || keymap != keymap_ || group != group_) {
    keymap_text_.emplace(keymap, group);
    keymap_ = std::move(keymap);
    group_ = group;
  }
  return *keymap_text_;
}

void KwinInput::press(const Stroke& stroke) {
  for (const std::uint32_t modifier : stroke.modifiers) org_kde_kwin_fake_input_keyboard_key(fake_, modifier, 1);
  org_kde_kwin_fake_input_keyboard_key(fake_, stroke.code, 1);
  org_kde_kwin_fake_input_keyboard_key(fake_, stroke.code, 0);
  for (auto it = stroke.modifiers.rbegin(); it != stroke.modifiers.rend(); ++it) {
    org_kde_kwin_fake_input_keyboard_key(fake_, *it, 0);
  }
}

void KwinInput::type_text(std::u32string_view text) {
  const KeymapText& keys = keymap_text();
  // Shortcuts go by the keysym the layout gives a key, so the paste key is wherever V is.
  const Stroke paste_key = keys.find(U'v').value_or(Stroke{KEY_V, {}});
  for (TextRun& run : keys.plan(text)) {
    if (!run.paste.empty()) {
      queue_paste(std::move(run.paste), paste_key);
      continue;
    }
    send([this, strokes = std::move(run.strokes)] {
      for (const Stroke& stroke : strokes) press(stroke);
    });
  }
}

void KwinInput::queue_paste(std::string text, Stroke paste_key) {
  std::lock_guard lock(order_mutex_);
  queued_.emplace_back([this, paste_key, text = std::move(text)] {
    std::string failure;
    const auto press_paste = [&] {
      org_kde_kwin_fake_input_keyboard_key(fake_, KEY_LEFTCTRL, 1);
      press(Stroke{paste_key.code, {}});
      org_kde_kwin_fake_input_keyboard_key(fake_, KEY_LEFTCTRL, 0);
    };
    if (!clipboard_ || !clipboard_->paste(text, press_paste, failure)) {
      log_event(log::Level::Warn, "text outside the keyboard layout was not typed", failure);
    }
  });
  if (!busy_) {
    busy_ = true;
    session_->post([this] { drain(); });
  }
}

void KwinInput::drain() {
  for (;;) {
    std::function<void()> next;
    {
      std::lock_guard lock(order_mutex_);
      if (queued_.empty()) {
        busy_ = false;
        return;
      }
      next = std::move(queued_.front());
      queued_.pop_front();
    }
    next();
    session_->flush();
  }
}

}  // namespace
}  // namespace kwin

std::unique_ptr<VirtualInput> open_kwin(std::string& missing) {
  bool is_kwin = false;
  auto session = kwin::WaylandSession::open(missing, is_kwin);
  if (!session && is_kwin) {
    // KWin lends fake input only to a program its desktop entry vouches for (kwin_entry.h). KWin
    // looks the entry up once per connection and notices a new file within about 1.5 s, so after
    // writing it a new connection is tried a few times.
    std::string failure;
    if (!kwin::ensure_entry(failure)) {
      log_event(log::Level::Warn, "KWin's desktop entry for fake input could not be written", failure);
      return nullptr;
    }
    for (int attempt = 0; attempt < 5 && !session; ++attempt) {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      session = kwin::WaylandSession::open(missing, is_kwin);
    }
  }
  if (!session) return nullptr;
  return std::make_unique<kwin::KwinInput>(std::move(session));
}

}  // namespace halvo::input::wayland
