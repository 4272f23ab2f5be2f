#include "input/linux/wayland/mutter/clipboard_paste.h"

#include <gio/gunixfdlist.h>
#include <poll.h>
#include <unistd.h>
#include <xkbcommon/xkbcommon.h>

#include <utility>

#include "input/linux/wayland/module.h"
#include "input/linux/wayland/mutter/remote_session.h"
#include "input/linux/wayland/mutter/seat_watcher.h"

namespace halvo::input::wayland::mutter {
namespace {

// What we offer while pasting: the text types GTK, Qt and X11 programs ask for.
const std::vector<std::string> kTextTypes = {"text/plain;charset=utf-8", "text/plain", "UTF8_STRING", "STRING", "TEXT"};
// A clipboard larger than this is not saved, and the text needing it is not typed.
constexpr std::size_t kMaxSavedBytes = 64u << 20;
// How long a transfer's pipe may stay silent.
constexpr int kPipeTimeoutMs = 2000;
// How long the focused window has to ask for the pasted text, and mutter's clipboard manager to
// copy the user's content before the session ends.
constexpr int kPasteTimeoutMs = 2000;
constexpr int kSettleTimeoutMs = 1000;
// How long the focused window has to take in the pasted text once it was written.
constexpr int kHandOverMs = 500;
constexpr std::uint32_t kKeyLeftCtrl = 29;  // evdev KEY_LEFTCTRL
constexpr std::uint32_t kKeyV = 47;         // evdev KEY_V

ClipboardPaste* self(gpointer data) { return static_cast<ClipboardPaste*>(data); }

void on_owner_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
                      gpointer data) {
  GVariant* options = g_variant_get_child_value(params, 0);
  self(data)->owner_changed(options);
  g_variant_unref(options);
}

void on_transfer(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
                 gpointer data) {
  const char* mime = nullptr;
  guint32 serial = 0;
  g_variant_get(params, "(&su)", &mime, &serial);
  self(data)->transfer(mime, serial);
}

GVariant* mime_options(const std::vector<std::string>& mimes) {
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE_STRING_ARRAY);
  for (const std::string& mime : mimes) g_variant_builder_add(&list, "s", mime.c_str());
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&options, "{sv}", "mime-types", g_variant_builder_end(&list));
  return g_variant_new("(a{sv})", &options);
}

// The one descriptor a Selection call returns; -1 when there is none.
int reply_fd(GVariant* reply, GUnixFDList* fds) {
  gint32 index = -1;
  g_variant_get(reply, "(h)", &index);
  g_variant_unref(reply);
  const int fd = fds != nullptr && index >= 0 ? g_unix_fd_list_get(fds, index, nullptr) : -1;
  if (fds != nullptr) g_object_unref(fds);
  return fd;
}

bool wait_fd(int fd, short events) {
  pollfd entry{fd, events, 0};
  return poll(&entry, 1, kPipeTimeoutMs) == 1;
}

}  // namespace

ClipboardPaste::ClipboardPaste(RemoteSession& session, const SeatWatcher* seat) : session_(session), seat_(seat) {
  session_.subscribe("SelectionOwnerChanged", &on_owner_changed, this);
  session_.subscribe("SelectionTransfer", &on_transfer, this);
  std::string error;
  GVariant* options = g_variant_new("(a{sv})", nullptr);
  if (GVariant* reply = session_.call("EnableClipboard", options, nullptr, nullptr, error)) {
    g_variant_unref(reply);
  } else {
    log_event(log::Level::Warn, "GNOME pano erişimi açılamadı", error);
  }
}

ClipboardPaste::~ClipboardPaste() { disarm(); }

void ClipboardPaste::owner_changed(GVariant* options) {
  owner_mimes_.clear();
  // mutter 43 sends the list inside a tuple, "(as)"; a bare "as" is read as well.
  if (GVariant* list = g_variant_lookup_value(options, "mime-types", nullptr)) {
    GVariant* strings =
        g_variant_is_of_type(list, G_VARIANT_TYPE("(as)")) ? g_variant_get_child_value(list, 0) : g_variant_ref(list);
    if (g_variant_is_of_type(strings, G_VARIANT_TYPE_STRING_ARRAY)) {
      const gchar** mimes = g_variant_get_strv(strings, nullptr);
      for (const gchar** mime = mimes; *mime != nullptr; ++mime) owner_mimes_.emplace_back(*mime);
      g_free(mimes);
    }
    g_variant_unref(strings);
    g_variant_unref(list);
  }
  gboolean owns = FALSE;
  g_variant_lookup(options, "session-is-owner", "b", &owns);
  session_owns_ = owns != FALSE;
  if (!session_owns_ && phase_ == Phase::Restored) {
    // Someone copied something new: the user's old content is no longer ours to keep.
    phase_ = Phase::Idle;
    user_.clear();
  }
  if (!session_owns_) text_.clear();
}

void ClipboardPaste::paste(std::string utf8, std::function<void()> done) {
  // While the session offers the user's content again, what it holds is that content already; while
  // it offers its last text (the user had nothing), there is nothing of theirs to keep. mutter
  // refuses a session reading its own offer. Another program copying ends both (owner_changed).
  if (phase_ != Phase::Restored && text_.empty()) {
    Contents saved;
    if (!save_user_clipboard(saved)) {
      log_event(log::Level::Warn, "pano saklanamadı; düzende olmayan metin yazılmadı");
      done();
      return;
    }
    user_ = std::move(saved);
  }
  text_ = std::move(utf8);
  done_ = std::move(done);
  phase_ = Phase::Offering;
  offer(kTextTypes);
  // mutter's clipboard manager asks for a new owner's content at once, before SetSelection returns,
  // and its request waits in our loop already; the paste starts after it, so that the next request
  // is the focused window's.
  arm(0, &ClipboardPaste::start_pasting);
}

void ClipboardPaste::start_pasting() {
  phase_ = Phase::Pasting;
  press_paste();
  arm(kPasteTimeoutMs, &ClipboardPaste::finish_paste);
}

bool ClipboardPaste::save_user_clipboard(Contents& out) {
  std::size_t total = 0;
  for (const std::string& mime : owner_mimes_) {
    std::string data;
    if (!read_mime(mime, data)) return false;
    total += data.size();
    if (total > kMaxSavedBytes) return false;
    out[mime] = std::move(data);
  }
  return true;
}

bool ClipboardPaste::read_mime(const std::string& mime, std::string& out) {
  std::string error;
  GUnixFDList* fds = nullptr;
  GVariant* reply = session_.call("SelectionRead", g_variant_new("(s)", mime.c_str()), nullptr, &fds, error);
  if (reply == nullptr) {
    log_event(log::Level::Warn, "pano okunamadı", error);
    return false;
  }
  const int fd = reply_fd(reply, fds);
  if (fd < 0) return false;
  char buffer[65536];
  bool complete = false;
  while (wait_fd(fd, POLLIN)) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 || out.size() + static_cast<std::size_t>(got) > kMaxSavedBytes) break;
    if (got == 0) {
      complete = true;
      break;
    }
    out.append(buffer, static_cast<std::size_t>(got));
  }
  close(fd);
  return complete;
}

void ClipboardPaste::offer(const std::vector<std::string>& mimes) {
  std::string error;
  if (GVariant* reply = session_.call("SetSelection", mime_options(mimes), nullptr, nullptr, error)) {
    g_variant_unref(reply);
  } else {
    log_event(log::Level::Warn, "pano sahiplenilemedi", error);
  }
}

// Control+V: what GTK, Qt, browsers and office programs paste with (terminals want Control+Shift+V
// and take Control+V as a literal character). The V goes as the layout's own 'v' where the layout
// has one (Dvorak moves it), otherwise as the key where QWERTY has it, which programs match too.
void ClipboardPaste::press_paste() {
  const bool keysym = seat_ != nullptr && seat_->holds(U"v");
  const char* method = keysym ? "NotifyKeyboardKeysym" : "NotifyKeyboardKeycode";
  const std::uint32_t v = keysym ? XKB_KEY_v : kKeyV;
  session_.send("NotifyKeyboardKeycode", g_variant_new("(ub)", kKeyLeftCtrl, TRUE));
  session_.send(method, g_variant_new("(ub)", v, TRUE));
  session_.send(method, g_variant_new("(ub)", v, FALSE));
  session_.send("NotifyKeyboardKeycode", g_variant_new("(ub)", kKeyLeftCtrl, FALSE));
}

void ClipboardPaste::transfer(const char* mime, std::uint32_t serial) {
  if (phase_ != Phase::Restored) {
    write(serial, text_);
    // mutter still copies the text on to the window, and cancels that when the owner changes; the
    // window then inserts it, and keys sent meanwhile would overtake it.
    if (phase_ == Phase::Pasting) {
      phase_ = Phase::HandingOver;
      arm(kHandOverMs, &ClipboardPaste::finish_paste);
    }
    return;
  }
  const auto found = user_.find(mime);
  write(serial, found != user_.end() ? found->second : std::string());
  if (phase_ == Phase::Restored && settled_) settle_now();
}

// The user's content is offered again; when they had none the pasted text stays, which loses
// nothing of theirs.
void ClipboardPaste::finish_paste() {
  disarm();
  std::vector<std::string> mimes;
  for (const auto& [mime, data] : user_) mimes.push_back(mime);
  phase_ = mimes.empty() ? Phase::Idle : Phase::Restored;
  if (!mimes.empty()) {
    offer(mimes);
    text_.clear();
  }
  // mutter's clipboard manager asks at once for what is offered again; its request must find the
  // user's content, not the next paste's text.
  arm(0, &ClipboardPaste::report_done);
}

void ClipboardPaste::report_done() {
  disarm();
  if (auto done = std::exchange(done_, nullptr)) done();
}

void ClipboardPaste::write(std::uint32_t serial, const std::string& data) {
  std::string error;
  GUnixFDList* fds = nullptr;
  GVariant* reply = session_.call("SelectionWrite", g_variant_new("(u)", serial), nullptr, &fds, error);
  bool written = false;
  if (reply != nullptr) {
    const int fd = reply_fd(reply, fds);
    std::size_t offset = 0;
    while (fd >= 0 && offset < data.size() && wait_fd(fd, POLLOUT)) {
      const ssize_t put = ::write(fd, data.data() + offset, data.size() - offset);
      if (put <= 0) break;
      offset += static_cast<std::size_t>(put);
    }
    written = fd >= 0 && offset == data.size();
    if (fd >= 0) close(fd);
  }
  if (GVariant* done =
          session_.call("SelectionWriteDone", g_variant_new("(ub)", serial, written), nullptr, nullptr, error)) {
    g_variant_unref(done);
  }
}

void ClipboardPaste::settle(std::function<void()> settled) {
  done_ = nullptr;
  settled_ = std::move(settled);
  if (phase_ == Phase::Offering || phase_ == Phase::Pasting || phase_ == Phase::HandingOver) finish_paste();
  if (phase_ == Phase::Restored) {
    arm(kSettleTimeoutMs, &ClipboardPaste::settle_now);
  } else {
    settle_now();
  }
}

void ClipboardPaste::settle_now() {
  disarm();
  if (auto settled = std::exchange(settled_, nullptr)) settled();
}

void ClipboardPaste::arm(int timeout_ms, void (ClipboardPaste::*on_timeout)()) {
  disarm();
  struct Call {
    ClipboardPaste* self;
    void (ClipboardPaste::*method)();
  };
  deadline_ = g_timeout_source_new(static_cast<guint>(timeout_ms));
  g_source_set_callback(
      deadline_,
      [](gpointer data) -> gboolean {
        auto* call = static_cast<Call*>(data);
        (call->self->*call->method)();
        return G_SOURCE_REMOVE;
      },
      new Call{this, on_timeout}, [](gpointer data) { delete static_cast<Call*>(data); });
  g_source_attach(deadline_, g_main_context_get_thread_default());
}

void ClipboardPaste::disarm() {
  if (deadline_ == nullptr) return;
  g_source_destroy(deadline_);
  g_source_unref(deadline_);
  deadline_ = nullptr;
}

}  // namespace halvo::input::wayland::mutter
