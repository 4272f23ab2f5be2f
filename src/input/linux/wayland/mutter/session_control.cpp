// The GLib thread's half of the mutter backend: sessions start and stop here, held events are sent
// from here, and text the layout lacks is pasted from here.

#include <utility>

#include "input/linux/wayland/module.h"
#include "input/linux/wayland/mutter/mutter_backend.h"

namespace halvo::input::wayland::mutter {
namespace {

constexpr std::uint32_t kKeyLeftShift = 42;  // evdev KEY_LEFTSHIFT
constexpr guint kBindGraceMs = 100;

std::string to_utf8(std::u32string_view text) {
  std::string out;
  for (char32_t c : text) {
    gchar buffer[6];
    out.append(buffer, static_cast<std::size_t>(g_unichar_to_utf8(static_cast<gunichar>(c), buffer)));
  }
  return out;
}

}  // namespace

// Creating a session takes a few round trips; a phone's events meanwhile are held, not lost.
void MutterInput::start_session(std::uint64_t generation) {
  {
    std::lock_guard lock(mutex_);
    if (generation != generation_) return;
  }
  std::unique_ptr<RemoteSession> session = make_session();
  if (!session) return;
  session->subscribe("Closed", &MutterInput::on_closed, this);
  clipboard_ = std::make_unique<ClipboardPaste>(*session, seat_.get());
  {
    std::lock_guard lock(mutex_);
    if (generation == generation_) {
      session_ = std::move(session);
      placed_.reset();
    }
  }
  if (session) {
    // The phone left while the session started.
    clipboard_.reset();
    return;
  }
  log_event(log::Level::Info, "GNOME uzaktan denetim oturumu başladı");
  prime_devices();
  maybe_ready();
}

// A session recording every monitor; without PipeWire the screen cast cannot start, and a session
// without it still moves the pointer relatively.
std::unique_ptr<RemoteSession> MutterInput::make_session() {
  std::vector<Monitor> monitors;
  {
    std::lock_guard lock(mutex_);
    monitors = monitors_;
  }
  std::string error;
  if (record_) {
    std::unique_ptr<RemoteSession> session = RemoteSession::create(monitors, true, error);
    if (session && session->start(error)) return session;
    record_ = false;
    log_event(log::Level::Warn,
              "GNOME ekran yayını başlamadı (PipeWire çalışıyor mu?); işaretçi mutlak konuma göreli "
              "hareketlerle götürülecek",
              error);
  }
  std::unique_ptr<RemoteSession> session = RemoteSession::create(monitors, false, error);
  if (session && session->start(error)) return session;
  log_event(log::Level::Warn, "GNOME uzaktan denetim oturumu başlamadı", error);
  return nullptr;
}

// mutter adds a session's virtual pointer and keyboard to the seat only with their first event, and
// clients bind a pointer or keyboard only once the seat announces one: on a seat that had none (a
// headless or tablet session) the phone's first move would reach no client. An event that changes
// nothing makes mutter add each device the seat lacks; nobody receives it, since no client holds a
// device of that kind yet. Held events go once the seat has both (see maybe_ready).
void MutterInput::prime_devices() {
  if (!seat_) return;
  std::lock_guard lock(mutex_);
  if (!session_) return;
  primed_ = !seat_->has_pointer_and_keyboard();
  if (!seat_->has_pointer()) nudge_pointer();
  if (!seat_->has_keyboard()) {
    session_->send("NotifyKeyboardKeycode", g_variant_new("(ub)", kKeyLeftShift, TRUE));
    session_->send("NotifyKeyboardKeycode", g_variant_new("(ub)", kKeyLeftShift, FALSE));
  }
}

// With the lock held. mutter ignores a move by nothing; a pixel there and back leaves the pointer
// where it was (one pixel off at the layout's right edge).
void MutterInput::nudge_pointer() {
  session_->send("NotifyPointerMotionRelative", g_variant_new("(dd)", 1.0, 0.0));
  session_->send("NotifyPointerMotionRelative", g_variant_new("(dd)", -1.0, 0.0));
}

void MutterInput::maybe_ready() {
  {
    std::lock_guard lock(mutex_);
    if (!session_ || ready_ || (seat_ && !seat_->has_pointer_and_keyboard())) return;
    if (primed_) {
      // The seat has just announced the devices: other clients bind theirs on their own time, which
      // nothing tells us. A busy one gets a moment before the phone's events go.
      primed_ = false;
      grace_ = g_timeout_source_new(kBindGraceMs);
      g_source_set_callback(
          grace_,
          [](gpointer self) -> gboolean {
            static_cast<MutterInput*>(self)->become_ready();
            return G_SOURCE_REMOVE;
          },
          this, nullptr);
      g_source_attach(grace_, loop_->context());
      return;
    }
    ready_ = true;
  }
  drain();
}

// The pointer enters the clients' windows with its next move; this one goes there and back, so that
// the phone's first move arrives as a move.
void MutterInput::become_ready() {
  drop_grace();
  {
    std::lock_guard lock(mutex_);
    if (!session_ || ready_) return;
    ready_ = true;
    nudge_pointer();
  }
  drain();
}

void MutterInput::drain() {
  std::unique_lock lock(mutex_);
  while (ready_ && !pasting_ && !held_.empty()) {
    Event event = std::move(held_.front());
    held_.pop_front();
    if (!event.text.empty() && !(seat_ && seat_->holds(event.text)) && clipboard_) {
      pasting_ = true;
      lock.unlock();
      clipboard_->paste(to_utf8(event.text), [this] {
        {
          std::lock_guard relock(mutex_);
          pasting_ = false;
        }
        drain();
      });
      return;
    }
    send_now(event);
    release(event);
  }
}

void MutterInput::drop_grace() {
  if (grace_ == nullptr) return;
  g_source_destroy(grace_);
  g_source_unref(grace_);
  grace_ = nullptr;
}

void MutterInput::stop_session() {
  drop_grace();
  std::unique_ptr<RemoteSession> session;
  {
    std::lock_guard lock(mutex_);
    session = std::move(session_);
    ready_ = false;
    pasting_ = false;
  }
  if (session) log_event(log::Level::Info, "GNOME uzaktan denetim oturumu bitti");
  if (clipboard_ && session) {
    // The session lives on until mutter's clipboard manager has copied what it offers: ending it
    // sooner would empty the user's clipboard. A next phone's session does not wait for it.
    auto retiring = std::make_shared<Retiring>(Retiring{std::move(session), std::move(clipboard_)});
    retiring_.push_back(retiring);
    retiring->clipboard->settle([this, weak = std::weak_ptr<Retiring>(retiring)] {
      loop_->post([this, weak] { std::erase(retiring_, weak.lock()); });
    });
  }
  clipboard_.reset();
}

// mutter closed the session: the user stopped the remote control from GNOME's indicator, or mutter
// went away. Events are dropped until the next phone takes control.
void MutterInput::on_closed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                            gpointer self) {
  auto* input = static_cast<MutterInput*>(self);
  log_event(log::Level::Warn, "GNOME uzaktan denetim oturumunu kapattı");
  {
    std::lock_guard lock(input->mutex_);
    input->active_ = false;
    input->drop_held();
  }
  // Not from within the signal of the connection that stopping closes.
  input->loop_->post([input] { input->stop_session(); });
}

}  // namespace halvo::input::wayland::mutter
