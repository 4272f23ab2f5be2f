#pragma once
// Typing characters the active layout does not hold: mutter drops keysyms it finds no key for, so
// such text goes through the session's clipboard and a paste shortcut. The user's clipboard is
// read first and offered again afterwards by the session itself; when the session ends, mutter's
// own clipboard manager keeps what the session offered last, so the user's content stays.
// Everything here runs on the GLib thread.

#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace halvo::input::wayland::mutter {

class RemoteSession;
class SeatWatcher;

class ClipboardPaste {
 public:
  // Enables the session's clipboard; `seat` (may be null) tells whether the layout holds a 'v'.
  ClipboardPaste(RemoteSession& session, const SeatWatcher* seat);
  ~ClipboardPaste();
  ClipboardPaste(const ClipboardPaste&) = delete;
  ClipboardPaste& operator=(const ClipboardPaste&) = delete;

  // Pastes `utf8` into the focused window and calls `done` once it was served (or nobody asked for
  // it in time) and the user's content is offered again. Nothing is pasted, and `done` is called at
  // once, when the user's clipboard cannot be saved whole: typing must never cost them its content.
  void paste(std::string utf8, std::function<void()> done);
  // Ends a paste under way (the user's content offered again) and calls `settled` once mutter's
  // clipboard manager has taken its copy of what the session offers, or after a bounded time, so
  // that ending the session then leaves the user's content in place. No `done` is called any more.
  void settle(std::function<void()> settled);

  // Signal entry points, public for the C callbacks only.
  void owner_changed(GVariant* options);
  void transfer(const char* mime_type, std::uint32_t serial);

 private:
  enum class Phase : std::uint8_t { Idle, Offering, Pasting, HandingOver, Restored };
  using Contents = std::map<std::string, std::string>;

  bool save_user_clipboard(Contents& out);
  bool read_mime(const std::string& mime, std::string& out);
  void offer(const std::vector<std::string>& mimes);
  void start_pasting();
  void press_paste();
  void finish_paste();
  void report_done();
  void write(std::uint32_t serial, const std::string& data);
  void arm(int timeout_ms, void (ClipboardPaste::*on_timeout)());
  void disarm();
  void settle_now();

  RemoteSession& session_;
  const SeatWatcher* seat_;
  Phase phase_ = Phase::Idle;
  std::vector<std::string> owner_mimes_;  // what the clipboard's current owner offers
  bool session_owns_ = false;
  Contents user_;     // the user's content, offered again after each paste
  std::string text_;  // the text being pasted
  std::function<void()> done_;
  std::function<void()> settled_;
  GSource* deadline_ = nullptr;
  unsigned served_since_restore_ = 0;
};

}  // namespace halvo::input::wayland::mutter
