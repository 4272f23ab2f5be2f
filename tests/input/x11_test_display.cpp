/*
 * Runs a private Xvfb for tests and talks to it as several independent clients: one reads pointer
 * and keyboard state, one records key and button presses, one plays the desktop side of a window
 * manager. The server must be started first, since the others connect by its display name. The
 * recorder and the desktop manager each run an event loop on their own thread with their own
 * connection. Results pass to the test under a mutex, a condition variable wakes waiting callers,
 * and the destructors set a stop flag and join.
 */
#include "x11_test_display.h"

// Ahead of Xlib, whose None macro would break this header's Capture::None.
#include "core/process.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>

namespace halvo::testing {

TestXServer::TestXServer(const std::string& screen) {
  int fds[2];
  // On failure pid_ stays -1 and the name stays empty, so started() is false and the destructor
  // has nothing to stop.
  if (pipe(fds) != 0) {
    return;
  }
  pid_ = fork();
  if (pid_ == 0) {
    // A test binary that dies without its destructors (a signal, a broken pipe) takes the server along.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // Xvfb writes the display number it chose to this descriptor once it accepts connections.
    dup2(fds[1], 3);
    execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", screen.c_str(), "-nolisten", "tcp", "-noreset",
           static_cast<char*>(nullptr));
    // Reached when Xvfb could not be run. _exit leaves the exit handlers and buffered output
    // inherited from the test process alone.
    _exit(127);
  }
  // The parent must drop its own write end: otherwise a child that dies early would give no end of
  // file, and the loop below would sit out its timeout.
  close(fds[1]);
  std::string number;
  pollfd pfd{fds[0], POLLIN, 0};
  char c = 0;
  // The 10 seconds apply to each byte, not to the whole number. Display 12 arrives as "12" and a
  // newline and becomes ":12"; end of file or a timeout ends the loop too.
  while (poll(&pfd, 1, 10'000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') {
    number += c;
  }
  close(fds[0]);
  if (!number.empty()) {
    name_ = ":" + number;
  }
}

TestXServer::~TestXServer() {
  // The guard matters because kill with -1 would signal every process the user may signal. Waiting
  // after the signal reaps the child, so no zombie is left.
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
}

bool split_into_two_monitors(const std::string& display_name) {
  // Sizes are given as pixels/millimetres, then the offset. The right monitor starts at x = 1920,
  // and 1920 + 1280 fills the 3200 pixels of the screen. The output "screen" goes to L; R is made
  // with no output.
  const std::vector<std::vector<std::string>> commands = {{"xrandr", "-d", display_name, "--setmonitor", "L",
                                                           "1920/508x1080/286+0+0", "screen"},
                                                          {"xrandr", "-d", display_name, "--setmonitor", "R",
                                                           "1280/338x1024/271+1920+0", "none"}};
  for (const auto& args : commands) {
    if (!core::run_program(args, core::RunOptions{.limit = std::chrono::seconds(10)}).succeeded()) {
      return false;
    }
  }
  return true;
}

// A failed connection leaves display_ null; check connected() before pointer() or key_down(),
// which hand it straight to Xlib.
XProbe::XProbe(const std::string& display_name) : display_(XOpenDisplay(display_name.c_str())) {}

XProbe::~XProbe() {
  if (display_ != nullptr) {
    XCloseDisplay(display_);
  }
}

XProbe::Pointer XProbe::pointer() {
  Window root = 0, child = 0;
  int wx = 0, wy = 0;
  unsigned mask = 0;
  Pointer p;
  // Position is taken relative to the root window; the child and window-relative values are
  // required by the call but unused. Buttons and Shift come from the same reply, so they belong to
  // one moment.
  XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, &p.x, &p.y, &wx, &wy, &mask);
  p.left = mask & Button1Mask;
  p.middle = mask & Button2Mask;
  p.right = mask & Button3Mask;
  p.shift = mask & ShiftMask;
  return p;
}

bool XProbe::key_down(unsigned long keysym) {
  char keys[32];
  XQueryKeymap(display_, keys);
  const KeyCode code = XKeysymToKeycode(display_, keysym);
  // The 32 bytes hold one bit for each of 256 keycodes: keycode 38 is bit 6 of byte 4. Code 0
  // means the keysym is on no key, which counts as not pressed.
  return code != 0 && ((keys[code / 8] >> (code % 8)) & 1);
}

// thread_ is the last member declared, so the mutex, flags and lists exist before run() touches
// them. The constructor returns on readiness, failure or after 10 seconds; ready() tells which it
// was.
EventRecorder::EventRecorder(const std::string& display_name) : thread_([this, display_name] { run(display_name); }) {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, std::chrono::seconds(10), [&] { return ready_ || failed_; });
}

// The lock is released before the join because run() takes the same mutex to read stop_; holding
// it here would deadlock.
EventRecorder::~EventRecorder() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  thread_.join();
}

bool EventRecorder::ready() const {
  std::lock_guard lock(mutex_);
  return ready_;
}

std::vector<EventRecorder::Key> EventRecorder::wait_for_keys(std::size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // Counts every press since the last clear(), not since this call, and the returned copy holds
  // them all. Modifier presses count too.
  changed_.wait_for(lock, timeout, [&] { return keys_.size() >= count; });
  return keys_;
}

std::vector<EventRecorder::Click> EventRecorder::wait_for_buttons(std::size_t count,
                                                                  std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, timeout, [&] { return buttons_.size() >= count; });
  return buttons_;
}

std::string EventRecorder::text() {
  std::lock_guard lock(mutex_);
  std::string out;
  for (const Key& k : keys_) out += k.text;
  return out;
}

std::size_t EventRecorder::keymap_changes() {
  std::lock_guard lock(mutex_);
  return keymap_changes_;
}

// Leaves keymap_changes_ as it is, so map changes are counted over the recorder's whole life.
void EventRecorder::clear() {
  std::lock_guard lock(mutex_);
  keys_.clear();
  buttons_.clear();
}

// An ordinary Xlib client: it refreshes its keyboard map when told the map changed and makes text
// of key presses through an input method, as toolkits do.
void EventRecorder::run(std::string display_name) {
  // The locale is process-wide and has to be set before the modifiers and the input method, which
  // are both set up from it.
  std::setlocale(LC_CTYPE, "C.UTF-8");
  XSetLocaleModifiers("@im=none");
  Display* display = XOpenDisplay(display_name.c_str());
  XIM im = display ? XOpenIM(display, nullptr, nullptr, nullptr) : nullptr;
  if (display == nullptr || im == nullptr) {
    std::lock_guard lock(mutex_);
    // Wakes the constructor at once instead of letting it wait its full 10 seconds.
    failed_ = true;
    changed_.notify_all();
    return;
  }
  const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 400, 300, 0, 0, 0);
  // Selected before the window is mapped, so that the MapNotify which starts the focus step below
  // cannot be missed. MappingNotify needs no mask: X sends it to every client.
  XSelectInput(display, window, KeyPressMask | ButtonPressMask | StructureNotifyMask);
  XIC ic = XCreateIC(im, XNInputStyle, XIMPreeditNothing | XIMStatusNothing, XNClientWindow, window, XNFocusWindow,
                     window, nullptr);
  XMapWindow(display, window);
  const int fd = ConnectionNumber(display);
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (stop_) break;
    }
    // XPending flushes requests and also sees events Xlib has already read from the socket;
    // polling the descriptor alone could sleep while those wait. The 20 ms limit bounds how long a
    // stop request goes unnoticed.
    if (XPending(display) == 0) {
      pollfd pfd{fd, POLLIN, 0};
      poll(&pfd, 1, 20);
      continue;
    }
    XEvent event;
    XNextEvent(display, &event);
    if (event.type == MapNotify) {
      // Loads Xlib's keyboard description now, as any client that has been running a while has:
      // the first load is slow enough for a second map change to slip past it.
      XKeysymToKeycode(display, XK_space);
      // X refuses focus to a window that is not viewable, so this waits for MapNotify. The XSync
      // makes the server handle the focus request before ready_ is announced.
      XSetInputFocus(display, window, RevertToParent, CurrentTime);
      XSync(display, False);
      std::lock_guard lock(mutex_);
      ready_ = true;
      changed_.notify_all();
    } else if (event.type == MappingNotify) {
      // Refreshing here, in event order, makes later presses translate with the new map. Other
      // kinds of mapping change are refreshed too but not counted.
      XRefreshKeyboardMapping(&event.xmapping);
      if (event.xmapping.request == MappingKeyboard) {
        std::lock_guard lock(mutex_);
        ++keymap_changes_;
      }
    } else if (event.type == KeyPress) {
      char buffer[64];
      KeySym keysym = NoSymbol;
      Status status = 0;
      const int n = Xutf8LookupString(ic, &event.xkey, buffer, sizeof buffer, &keysym, &status);
      std::lock_guard lock(mutex_);
      // The state is that from just before the event: Shift's own press is recorded with shift
      // false, and the letter typed after it with shift true.
      const unsigned state = event.xkey.state;
      keys_.push_back(Key{keysym, event.xkey.keycode, static_cast<bool>(IsModifierKey(keysym)),
                          (state & ShiftMask) != 0, (state & ControlMask) != 0, std::string(buffer, n > 0 ? n : 0)});
      changed_.notify_all();
    } else if (event.type == ButtonPress) {
      std::lock_guard lock(mutex_);
      buttons_.push_back(Click{event.xbutton.button, (event.xbutton.state & ControlMask) != 0});
      changed_.notify_all();
    }
  }
  // The context belongs to the input method and both belong to the connection, so they are
  // released in that order.
  XDestroyIC(ic);
  XCloseIM(im);
  XCloseDisplay(display);
}

}  // namespace halvo::testing

namespace halvo::testing {
namespace {

void set_cardinal(Display* display, Window root, Atom property, long value) {
  // Xlib takes format 32 data as an array of long, even where long has 64 bits, so the address of
  // a long is what it expects.
  XChangeProperty(display, root, property, XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&value), 1);
}

}  // namespace

DesktopManager::DesktopManager(const std::string& display_name, long count, long current)
    : thread_([this, display_name, count, current] { run(display_name, count, current); }) {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, std::chrono::seconds(10), [&] { return ready_ || failed_; });
}

DesktopManager::~DesktopManager() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  thread_.join();
}

bool DesktopManager::ready() const {
  std::lock_guard lock(mutex_);
  return ready_;
}

std::vector<long> DesktopManager::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
  return requests_;
}

void DesktopManager::run(std::string display_name, long count, long current) {
  Display* display = XOpenDisplay(display_name.c_str());
  if (display == nullptr) {
    std::lock_guard lock(mutex_);
    failed_ = true;
    changed_.notify_all();
    return;
  }
  const Window root = DefaultRootWindow(display);
  const Atom count_atom = XInternAtom(display, "_NET_NUMBER_OF_DESKTOPS", False);
  const Atom current_atom = XInternAtom(display, "_NET_CURRENT_DESKTOP", False);
  // Requests come with the substructure masks; notify is enough to hear them without taking over
  // the mapping of windows, as a real window manager's redirect would.
  XSelectInput(display, root, SubstructureNotifyMask);
  // Both properties are set and synced before ready_, so a test that has seen ready() can read
  // them from any connection.
  set_cardinal(display, root, count_atom, count);
  set_cardinal(display, root, current_atom, current);
  XSync(display, False);
  {
    std::lock_guard lock(mutex_);
    ready_ = true;
    changed_.notify_all();
  }
  const int fd = ConnectionNumber(display);
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (stop_) break;
    }
    if (XPending(display) == 0) {
      pollfd pfd{fd, POLLIN, 0};
      poll(&pfd, 1, 20);
      continue;
    }
    XEvent event;
    XNextEvent(display, &event);
    // Other substructure events arrive through the same mask and are skipped. Format 32 is what
    // makes data.l the valid view of the message.
    if (event.type == ClientMessage && event.xclient.message_type == current_atom && event.xclient.format == 32) {
      const long asked = event.xclient.data.l[0];
      // The property is updated and synced before the request is published, so a test woken by
      // wait_for_requests already finds the new current desktop on the root window.
      set_cardinal(display, root, current_atom, asked);
      XSync(display, False);
      std::lock_guard lock(mutex_);
      requests_.push_back(asked);
      changed_.notify_all();
    }
  }
  // Removed before disconnecting, so that after the destructor's join no client finds desktops on
  // this server.
  XDeleteProperty(display, root, count_atom);
  XDeleteProperty(display, root, current_atom);
  XCloseDisplay(display);
}

}  // namespace halvo::testing
