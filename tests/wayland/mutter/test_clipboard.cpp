/*
 * Plays the part of a program that copies or pastes, through a short-lived RemoteDesktop session
 * with its clipboard enabled. set_clipboard() announces a text type and then runs its own main
 * context until on_transfer() has handed the text over or 5 s have passed. read_clipboard() needs
 * no loop: it asks for the content and drains the descriptor it gets back.
 */
#include "wayland/mutter/test_clipboard.h"

#include <gio/gunixfdlist.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "input/linux/wayland/mutter/remote_session.h"

namespace halvo::testing {
namespace {

using input::wayland::mutter::RemoteSession;

constexpr const char* kMime = "text/plain;charset=utf-8";

struct Offer {
  RemoteSession* session;
  std::string text;
  int served = 0;
};

// Answers one request for the offered content: SelectionWrite yields a descriptor for the serial,
// the text goes into it, and SelectionWriteDone reports whether all of it was written. The
// descriptor is closed before that report, so the reader can reach the end of the data.
void on_transfer(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
                 gpointer data) {
  auto* offer = static_cast<Offer*>(data);
  guint32 serial = 0;
  g_variant_get(params, "(&su)", nullptr, &serial);
  std::string error;
  GUnixFDList* fds = nullptr;
  GVariant* reply = offer->session->call("SelectionWrite", g_variant_new("(u)", serial), nullptr, &fds, error);
  if (reply == nullptr) return;
  gint32 index = 0;
  g_variant_get(reply, "(h)", &index);
  g_variant_unref(reply);
  // The list hands out a duplicate, so it can be released here while fd stays ours to close.
  const int fd = g_unix_fd_list_get(fds, index, nullptr);
  g_object_unref(fds);
  const bool written = ::write(fd, offer->text.data(), offer->text.size()) == static_cast<ssize_t>(offer->text.size());
  ::close(fd);
  if (GVariant* done =
          offer->session->call("SelectionWriteDone", g_variant_new("(ub)", serial, written), nullptr, nullptr, error)) {
    g_variant_unref(done);
  }
  ++offer->served;
}

std::unique_ptr<RemoteSession> clipboard_session() {
  std::string error;
  auto session = RemoteSession::create({}, false, error);
  if (!session || !session->start(error)) return nullptr;
  GVariant* reply = session->call("EnableClipboard", g_variant_new("(a{sv})", nullptr), nullptr, nullptr, error);
  if (reply == nullptr) return nullptr;
  g_variant_unref(reply);
  return session;
}

}  // namespace

bool set_clipboard(const std::string& text) {
  GMainContext* context = g_main_context_new();
  // Signal subscriptions deliver to the thread's default context at the time they are made, so
  // this comes before the session is created. The inner block ends the session before the context
  // is popped.
  g_main_context_push_thread_default(context);
  bool served = false;
  {
    auto session = clipboard_session();
    Offer offer{session.get(), text};
    if (session) {
      // Subscribed before SetSelection, since the transfer request may follow it at once.
      session->subscribe("SelectionTransfer", &on_transfer, &offer);
      GVariantBuilder mimes;
      g_variant_builder_init(&mimes, G_VARIANT_TYPE_STRING_ARRAY);
      g_variant_builder_add(&mimes, "s", kMime);
      GVariantBuilder options;
      g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
      g_variant_builder_add(&options, "{sv}", "mime-types", g_variant_builder_end(&mimes));
      std::string error;
      if (GVariant* reply =
              session->call("SetSelection", g_variant_new("(a{sv})", &options), nullptr, nullptr, error)) {
        g_variant_unref(reply);
        // mutter's clipboard manager copies the new content at once.
        bool late = false;
        // The loop's iteration blocks while no event comes; this timer wakes it so that it can see
        // `late`.
        GSource* deadline = g_timeout_source_new_seconds(5);
        g_source_set_callback(
            deadline,
            [](gpointer flag) -> gboolean {
              *static_cast<bool*>(flag) = true;
              return G_SOURCE_REMOVE;
            },
            &late, nullptr);
        g_source_attach(deadline, context);
        while (offer.served == 0 && !late) g_main_context_iteration(context, TRUE);
        // `late` lives on this stack frame, so the timer must be gone before the block ends.
        g_source_destroy(deadline);
        g_source_unref(deadline);
        served = offer.served > 0;
        // mutter's clipboard manager finishes its copy on its own loop after the content was written;
        // ending the session before that would leave the clipboard empty.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
      }
    }
  }
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
  return served;
}

std::optional<std::string> read_clipboard() {
  auto session = clipboard_session();
  if (!session) return std::nullopt;
  std::string error;
  GUnixFDList* fds = nullptr;
  GVariant* reply = session->call("SelectionRead", g_variant_new("(s)", kMime), nullptr, &fds, error);
  if (reply == nullptr) return std::nullopt;
  gint32 index = 0;
  g_variant_get(reply, "(h)", &index);
  g_variant_unref(reply);
  const int fd = g_unix_fd_list_get(fds, index, nullptr);
  g_object_unref(fds);
  std::string out;
  char buffer[4096];
  pollfd entry{fd, POLLIN, 0};
  // The 5000 ms limit holds for each wait, not for the whole read. A read of 0 bytes is the normal
  // end; on a timeout the text received so far is returned.
  while (::poll(&entry, 1, 5000) == 1) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got <= 0) break;
    out.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return out;
}

}  // namespace halvo::testing
