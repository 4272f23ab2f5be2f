#pragma once
// The desktop interface's decisions: which windows exist, what each page message does, when a pairing
// window opens, counts down and closes, and when the agent quits. The platform's main loop feeds it
// events and the current time: whatever happens elsewhere wakes it (state::InterfaceFlags), and between
// events it sleeps until `next_deadline`. It answers through the Panel, StatusItem and hook seams.
// Main thread only: the public calls check it in Debug builds (thread_).

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "agent/desktop/hooks.h"
#include "agent/desktop/pair_queue.h"
#include "agent/desktop/panel.h"
#include "agent/desktop/tray.h"
#include "agent/state/app_state.h"
#include "core/thread_checker.h"

namespace halvo::desktop {

enum class EventKind { Start, Wake, CloseMain, ClosePairing, Reopen, User };

struct Event {
  EventKind kind = EventKind::Wake;
  std::string message;  // user events: "home:…" or "pair:N:…"
};

class EventLoop {
 public:
  struct Deps {
    std::shared_ptr<state::AppState> state;
    Shell* shell = nullptr;
    // The run's flags and pairing queue, which the start-up owns and other threads share; both set.
    state::InterfaceFlags* flags = nullptr;
    PairQueue* pair_queue = nullptr;
    Pages pages;
    UpdaterHooks updater;
    SystemHooks system;
    bool background = false;  // started at login: the window stays hidden until asked for
  };

  // Sets RUNNING: pairing requests are queued from now on.
  explicit EventLoop(Deps deps);
  // Calls finish().
  ~EventLoop();
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  void handle(const Event& event, Clock::time_point now);
  // When the loop must be handled again although nothing woke it: the pairing window's next countdown
  // second or its deadline, the next refresh of the visible main window. Nothing: sleep until woken.
  std::optional<Clock::time_point> next_deadline(Clock::time_point now) const;
  bool exiting() const { return exit_.load(); }
  // Why the loop could not start (status item or main window); the start-up reports it.
  const std::optional<core::Error>& start_error() const { return start_error_; }
  // Clears RUNNING, refuses the pending pairing and every queued one, and closes their windows, so
  // that no asking thread is left waiting once the loop is gone. Idempotent.
  void finish();

  // The main-window command table; true when the window should hide and return to the home page.
  bool home_action(std::string_view command);

 private:
  struct MainPanel {
    std::unique_ptr<Panel> panel;
    bool revealed = false;
  };
  struct Pending {
    PairRequest request;
    std::unique_ptr<Panel> panel;
    bool revealed = false;
    bool countdown_ready = false;
    std::string last_text;
  };

  void on_start();
  void take_menu_clicks();
  void on_pair_message(std::string_view rest);
  void on_home_message(std::string_view command);
  void answer_pending(bool approved);
  void notify_pending();
  void reveal(Panel& panel);
  void open_main_window();
  void take_next_request(Clock::time_point now);
  void drop_requests();
  void update_countdown(Clock::time_point now);
  void refresh(Clock::time_point now);
  void hide_main();
  void rerender(std::string_view page);
  // Parts of home_action: whether the word was theirs.
  bool draft_command(std::string_view command);
  bool state_command(std::string_view command);
  void save_settings();
  void show_notice(std::string_view text, bool saved);
  void ask_quit();
  void request_exit();
  settings::Settings draft_or_current() const;
  void eval_main(const std::string& script);
  // Sends `script` unless it is the one last sent for this part of the page.
  enum Live { LiveStatus, LiveLook, LiveMaximize, LiveCount };
  void eval_changed(Live part, std::string script);

  Deps deps_;
  std::optional<tray::Menu> menu_;
  std::optional<MainPanel> main_;
  std::optional<settings::Settings> draft_;
  std::optional<Pending> pending_;
  std::optional<Clock::time_point> last_refresh_;
  // What the live parts of the main window last received; cleared whenever its page is redrawn.
  std::string live_[LiveCount];
  std::atomic<bool> exit_{false};
  bool open_requested_ = false;
  bool finished_ = false;
  std::optional<core::Error> start_error_;
  // The thread that first handled the loop; every later call must come from it.
  core::ThreadChecker thread_;
};

}  // namespace halvo::desktop
