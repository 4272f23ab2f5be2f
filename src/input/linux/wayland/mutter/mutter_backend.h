#pragma once
// The mutter backend's object, shared by its two halves: mutter_input.cpp (the calls of runtime
// workers, which send or hold events) and session_control.cpp (the GLib thread, which starts and
// stops sessions and sends what was held).

#include <gio/gio.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "input/linux/wayland/mutter/clipboard_paste.h"
#include "input/linux/wayland/mutter/display_connection.h"
#include "input/linux/wayland/mutter/display_layout.h"
#include "input/linux/wayland/mutter/glib_thread.h"
#include "input/linux/wayland/mutter/remote_session.h"
#include "input/linux/wayland/mutter/seat_watcher.h"
#include "input/linux/wayland/virtual_input.h"

namespace halvo::input::wayland::mutter {

// One event: a session call, an absolute move (its stream is chosen when it is sent), or text that
// goes through the clipboard.
struct Event {
  const char* method = nullptr;
  GVariant* params = nullptr;  // owned
  std::optional<Point> absolute;
  std::u32string text;
};

inline Event call(const char* method, GVariant* params) { return Event{method, g_variant_ref_sink(params), {}, {}}; }

inline void release(Event& event) {
  if (event.params != nullptr) g_variant_unref(event.params);
  event.params = nullptr;
}

class MutterInput final : public VirtualInput {
 public:
  MutterInput(std::unique_ptr<GlibThread> loop, std::unique_ptr<DisplayConnection> display,
              std::unique_ptr<SeatWatcher> seat);
  ~MutterInput() override;
  std::string name() const override { return "GNOME (mutter RemoteDesktop)"; }

  void watch_session(std::function<void()> on_lost) override;
  void control_started() override;
  void control_ended() override;
  bool layout(std::vector<Rect>& out) override;

  void motion_absolute(Point point) override { submit(Event{nullptr, nullptr, point, {}}); }
  void motion_relative(double dx, double dy) override {
    submit(call("NotifyPointerMotionRelative", g_variant_new("(dd)", dx, dy)));
  }
  void button(std::uint32_t code, bool down) override {
    submit(call("NotifyPointerButton", g_variant_new("(ib)", static_cast<gint32>(code), down)));
  }
  void scroll(double dx, double dy, std::int32_t steps_x, std::int32_t steps_y) override;
  void key(std::uint32_t code, bool down) override {
    submit(call("NotifyKeyboardKeycode", g_variant_new("(ub)", code, down)));
  }
  void type_text(std::u32string_view text) override;
  void switch_desktop(int step) override;

 private:
  void submit(Event event);
  void send_now(Event& event);
  void place(Point point);
  void keysym(std::uint32_t sym, bool down) { submit(call("NotifyKeyboardKeysym", g_variant_new("(ub)", sym, down))); }
  void drop_held();
  // GLib thread.
  void start_session(std::uint64_t generation);
  std::unique_ptr<RemoteSession> make_session();
  void prime_devices();
  void nudge_pointer();
  void maybe_ready();
  void become_ready();
  void drop_grace();
  void drain();
  void stop_session();
  static void on_closed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                        gpointer self);

  std::unique_ptr<GlibThread> loop_;
  std::unique_ptr<DisplayConnection> display_;
  std::unique_ptr<SeatWatcher> seat_;
  std::unique_ptr<ClipboardPaste> clipboard_;  // GLib thread only
  // Ended sessions still offering the user's clipboard until mutter copied it (GLib thread only).
  struct Retiring {
    std::unique_ptr<RemoteSession> session;
    std::unique_ptr<ClipboardPaste> clipboard;
  };
  std::vector<std::shared_ptr<Retiring>> retiring_;
  bool record_ = true;        // GLib thread only: false once PipeWire was found missing
  GSource* grace_ = nullptr;  // GLib thread only: the wait for clients to bind

  std::mutex mutex_;
  std::vector<Monitor> monitors_;
  std::unique_ptr<RemoteSession> session_;
  std::uint64_t generation_ = 0;
  bool active_ = false;   // a phone is in control
  bool ready_ = false;    // the session runs and clients can see its devices
  bool pasting_ = false;  // text is going through the clipboard
  bool primed_ = false;   // the session had to make mutter add its devices to the seat
  std::deque<Event> held_;
  std::optional<Point> placed_;  // where the pointer is, while absolute moves go as relative ones
  bool dropped_logged_ = false;
};

}  // namespace halvo::input::wayland::mutter
