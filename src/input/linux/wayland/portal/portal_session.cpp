/*
 * Runs a portal session on its own bus connection and one worker thread. open() starts the thread
 * and blocks on a promise that run() fulfils after select(); run() then calls start() and iterates
 * the context until the destructor sets stopping_. request() makes a portal call synchronous: it
 * subscribes to the Response signal, calls, then iterates that context until on_response fills a
 * Pending on its stack. It therefore belongs on the worker thread, where context_ is the thread
 * default.
 */
#include "input/linux/wayland/portal/portal_session.h"

#include <chrono>

#include "input/linux/wayland/module.h"
#include "input/linux/wayland/session_bus.h"

namespace halvo::input::wayland::portal {
namespace {

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPath = "/org/freedesktop/portal/desktop";
// A call the portal answers at once (all but Start's response, which waits for the user).
constexpr int kCallTimeoutMs = 10000;
// Counted from the method's reply, so it comes on top of kCallTimeoutMs: up to 10 s for the reply,
// then these 30 s for the Response signal.
constexpr auto kAnswerLimit = std::chrono::seconds(30);

// Lives on request()'s stack, so the subscription that points at it must be gone before request()
// returns.
struct Pending {
  bool done = false;
  std::uint32_t response = 2;
  GVariant* results = nullptr;
};

void on_response(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                 gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  // A second answer would overwrite results and leak the first; a tuple of another type would not
  // fit the format string below.
  if (pending->done || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})"))) return;
  // "@a{sv}" takes the dictionary as a new reference, which outlives the signal's parameters and
  // has to be released.
  g_variant_get(parameters, "(u@a{sv})", &pending->response, &pending->results);
  pending->done = true;
}

// Its dispatch alone is the effect: it makes a blocking g_main_context_iteration return, so that
// request()'s loop tests its conditions again.
gboolean wake(gpointer) { return G_SOURCE_REMOVE; }

}  // namespace

// Returns null with the reason in `missing`, or a session with `missing` empty. Each early return
// leaves the cleanup to the destructor, which accepts a session without a context, thread or bus.
std::unique_ptr<PortalSession> PortalSession::open(const std::filesystem::path& token_file, std::string& missing) {
  std::unique_ptr<PortalSession> session(new PortalSession(token_file));
  GError* error = nullptr;
  session->bus_ = open_session_bus(&error);
  if (session->bus_ == nullptr) {
    missing = std::string("no D-Bus session bus: ") + (error != nullptr ? error->message : "?");
    if (error != nullptr) g_error_free(error);
    return nullptr;
  }
  session->context_ = g_main_context_new();
  std::promise<std::string> selected;
  std::future<std::string> answer = selected.get_future();
  session->thread_ =
      std::thread([raw = session.get(), promise = std::move(selected)]() mutable { raw->run(std::move(promise)); });
  // Also a synchronisation point: what select() wrote on the worker is visible to the caller from
  // here on without a lock.
  missing = answer.get();
  if (!missing.empty()) return nullptr;
  return session;
}

// The order matters: Close needs the connection, and the worker uses both context_ and bus_ until
// it is joined, so they are released last.
PortalSession::~PortalSession() {
  if (!handle_.empty() && !closed_) {
    g_dbus_connection_call(bus_, kPortal, handle_.c_str(), "org.freedesktop.portal.Session", "Close", nullptr, nullptr,
                           G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
    // The call above is only queued; without the flush the connection could be closed before it is
    // sent.
    g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
  }
  stopping_ = true;
  // If the worker is not blocked at this moment, the wakeup makes its next iteration return at
  // once, so it is not lost between the loop's test and its wait.
  if (context_ != nullptr) g_main_context_wakeup(context_);
  if (thread_.joinable()) thread_.join();
  if (context_ != nullptr) g_main_context_unref(context_);
  if (bus_ != nullptr) {
    g_dbus_connection_close_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
  }
}

void PortalSession::run(std::promise<std::string> selected) {
  // Signals are delivered to the context that is the thread default when they are subscribed, so
  // this comes before select().
  g_main_context_push_thread_default(context_);
  const std::string missing = select();
  // Watched before Start, which the user may answer by stopping the session at once.
  const guint closed =
      handle_.empty() ? 0
                      : g_dbus_connection_signal_subscribe(bus_, kPortal, "org.freedesktop.portal.Session", "Closed",
                                                           handle_.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                           &PortalSession::on_closed, this, nullptr);
  // Releases open() before start(), which may wait for the user without limit.
  selected.set_value(missing);
  if (missing.empty()) start();
  while (!stopping_) g_main_context_iteration(context_, TRUE);
  if (closed != 0) g_dbus_connection_signal_unsubscribe(bus_, closed);
  g_main_context_pop_thread_default(context_);
}

// The compositor lives on: this is the end of a control session, not of the desktop's. The next
// phone's control asks for a new session (PortalInput::control_started).
void PortalSession::on_closed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                              gpointer self) {
  auto* session = static_cast<PortalSession*>(self);
  session->started_ = false;
  // The exchange keeps the warning to one per session; closed_ also stops the destructor from
  // closing a session that is already gone.
  if (session->closed_.exchange(true)) return;
  log_event(log::Level::Warn, "the desktop portal closed the remote desktop session; the next control opens a new one");
}

std::string PortalSession::next_token() { return "halvo" + std::to_string(++tokens_); }

// Returns the results dictionary, whose reference the caller must release, or nullopt when the
// call fails, is declined, times out or is cut short by stopping_. `token` must be the
// handle_token inside `arguments`, because the path listened on is built from it.
std::optional<GVariant*> PortalSession::request(const char* interface, const char* method, GVariant* arguments,
                                                const std::string& token, bool wait_forever) {
  // The request path holds the unique name without its colon and with dots as underscores: ":1.42"
  // and token "halvo1" give ".../request/1_42/halvo1".
  std::string sender = g_dbus_connection_get_unique_name(bus_) + 1;
  for (char& c : sender) c = c == '.' ? '_' : c;
  const std::string path = std::string(kPath) + "/request/" + sender + "/" + token;
  Pending pending;
  // Subscribed before the call, so that an answer sent at once is not missed.
  const guint id =
      g_dbus_connection_signal_subscribe(bus_, kPortal, "org.freedesktop.portal.Request", "Response", path.c_str(),
                                         nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_response, &pending, nullptr);
  GError* error = nullptr;
  GVariant* reply =
      g_dbus_connection_call_sync(bus_, kPortal, kPath, interface, method, arguments, G_VARIANT_TYPE("(o)"),
                                  G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error);
  if (reply == nullptr) {
    log_event(log::Level::Warn, std::string("the portal refused ") + method, error != nullptr ? error->message : "");
    if (error != nullptr) g_error_free(error);
    g_dbus_connection_signal_unsubscribe(bus_, id);
    return std::nullopt;
  }
  g_variant_unref(reply);
  GSource* timeout = nullptr;
  if (!wait_forever) {
    timeout = g_timeout_source_new_seconds(kAnswerLimit.count());
    g_source_set_callback(timeout, wake, nullptr, nullptr);
    g_source_attach(timeout, context_);
  }
  const auto deadline = std::chrono::steady_clock::now() + kAnswerLimit;
  // stopping_ ends even a wait_forever request, so the destructor can join while the user has yet
  // to answer.
  while (!pending.done && !stopping_ && (wait_forever || std::chrono::steady_clock::now() < deadline)) {
    g_main_context_iteration(context_, TRUE);
  }
  if (timeout != nullptr) {
    g_source_destroy(timeout);
    g_source_unref(timeout);
  }
  g_dbus_connection_signal_unsubscribe(bus_, id);
  if (!pending.done || pending.response != 0) {
    // A refusal can carry a dictionary too.
    if (pending.results != nullptr) g_variant_unref(pending.results);
    log_event(log::Level::Warn, std::string("the portal did not grant ") + method,
              pending.done ? (pending.response == 1 ? "the user declined" : "it failed") : "no answer");
    return std::nullopt;
  }
  return pending.results;
}

}  // namespace halvo::input::wayland::portal
