#pragma once
// An X server of the test's own, and a small X client that records what reaches it.

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct _XDisplay;  // Xlib's Display, without its macros

namespace halvo::testing {

// One wide screen for two monitors side by side (see split_into_two_monitors).
inline constexpr const char* kTwoMonitorScreen = "3200x1080x24";

// Xvfb on a display number it picks itself, killed by its PID when the object goes.
class TestXServer {
 public:
  explicit TestXServer(const std::string& screen);
  ~TestXServer();
  TestXServer(const TestXServer&) = delete;
  TestXServer& operator=(const TestXServer&) = delete;

  bool started() const { return pid_ > 0 && !name_.empty(); }
  const std::string& display_name() const { return name_; }

 private:
  pid_t pid_ = -1;
  std::string name_;
};

// Splits a kTwoMonitorScreen into two monitors side by side: a left one of 1920x1080, the main
// display, and a right one of 1280x1024. Xvfb's own multi-screen modes give the clients no such
// layout, a wide screen split by xrandr does. Whether xrandr succeeded.
bool split_into_two_monitors(const std::string& display_name);

// A second connection that reads the pointer and the keyboard state back.
class XProbe {
 public:
  struct Pointer {
    int x = 0;
    int y = 0;
    bool left = false;
    bool middle = false;
    bool right = false;
    bool shift = false;
  };

  explicit XProbe(const std::string& display_name);
  ~XProbe();
  XProbe(const XProbe&) = delete;
  XProbe& operator=(const XProbe&) = delete;

  bool connected() const { return display_ != nullptr; }
  Pointer pointer();
  bool key_down(unsigned long keysym);

 private:
  ::_XDisplay* display_ = nullptr;
};

// A window at the screen's top-left corner that holds the keyboard focus and records every key
// press (keysym, modifier state, and the UTF-8 text an input method makes of it) and every button
// press, in order.
class EventRecorder {
 public:
  struct Key {
    unsigned long keysym = 0;
    unsigned keycode = 0;
    bool modifier_key = false;  // the press of Shift, Control, ... itself
    bool shift = false;         // held when the key was pressed
    bool control = false;
    std::string text;
  };
  struct Click {
    unsigned button = 0;
    bool control = false;
  };

  explicit EventRecorder(const std::string& display_name);
  ~EventRecorder();
  EventRecorder(const EventRecorder&) = delete;
  EventRecorder& operator=(const EventRecorder&) = delete;

  // Whether the window is mapped and focused.
  bool ready() const;
  // The recorded presses once there are at least `count` (or what there is after `timeout`).
  std::vector<Key> wait_for_keys(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5));
  std::vector<Click> wait_for_buttons(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // The text of all key presses so far.
  std::string text();
  // How many keyboard map changes this client has been told of so far.
  std::size_t keymap_changes();
  void clear();

 private:
  void run(std::string display_name);

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool ready_ = false;
  bool failed_ = false;
  bool stop_ = false;
  std::vector<Key> keys_;
  std::vector<Click> buttons_;
  std::size_t keymap_changes_ = 0;
  std::thread thread_;
};

// A stand-in for an EWMH window manager: it puts the number of desktops and the current one on the
// root window, listens there for requests to change desktops and moves as asked, keeping what was
// asked for in order. It takes no windows over, so an EventRecorder still maps its own.
class DesktopManager {
 public:
  DesktopManager(const std::string& display_name, long count, long current);
  // Takes the desktop properties away again.
  ~DesktopManager();
  DesktopManager(const DesktopManager&) = delete;
  DesktopManager& operator=(const DesktopManager&) = delete;

  bool ready() const;
  // The desktops asked for once there are at least `count` requests (or what there is after `timeout`).
  std::vector<long> wait_for_requests(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5));

 private:
  void run(std::string display_name, long count, long current);

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool ready_ = false;
  bool failed_ = false;
  bool stop_ = false;
  std::vector<long> requests_;
  std::thread thread_;
};

}  // namespace halvo::testing
