/*
 * Builds the event backend for the session the environment describes: an X11 sink, or a Wayland
 * sink around the first virtual input that opens. The lost-display callback goes down whichever
 * path is taken, into the X11 options or to the chosen Wayland input. When no Wayland input opens,
 * the caller still gets a backend, whose sink was given a null input.
 */
#include "input/system_backend.h"

#include <cstdlib>
#include <string>
#include <utility>

#include "core/log.h"
#include "input/linux/session_kind.h"
#include "input/linux/wayland_event_sink.h"
#include "input/linux/wayland_loader.h"
#include "input/linux/x11_event_sink.h"

namespace halvo::input {
namespace {

constexpr std::string_view kTarget = "halvo::input";

// A string_view must not be built from getenv's null, so an unset variable reads as empty, the
// same as one set to nothing. The view points into the environment and holds only while that
// variable is unchanged.
std::string_view env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// The first backend the compositor serves, probed in the module's order; null when none does, with
// the log saying what each lacked. The chosen one tells `on_lost` when the compositor goes away.
std::unique_ptr<wayland::VirtualInput> open_wayland(std::function<void()> on_lost) {
  auto backends = wayland_backends();
  if (!backends) {
    log::error(kTarget, "Wayland oturumunda giriş gönderilemiyor: Wayland modülü yüklenemedi; Halvo'yu yeniden kurun",
               {{"error", backends.error().full_text()}});
    return nullptr;
  }
  std::string reasons;
  for (const wayland::Backend& backend : **backends) {
    std::string missing;
    if (std::unique_ptr<wayland::VirtualInput> input = backend.open(missing)) {
      log::info(kTarget, "giriş arka ucu seçildi", {{"backend", input->name()}});
      // Moving the callback inside the loop is sound because this branch returns, so no later pass
      // can find it emptied.
      input->watch_session(std::move(on_lost));
      return input;
    }
    // Two failures read as "first: reason; second: reason", in probing order.
    reasons += (reasons.empty() ? "" : "; ") + std::string(backend.name) + ": " + missing;
  }
  log::error(kTarget,
             "Wayland oturumunda giriş gönderilemiyor. GNOME, KDE Plasma veya sway gibi bir wlroots masaüstü "
             "kullanın ya da xdg-desktop-portal ile masaüstünüzün portal arka ucunu (xdg-desktop-portal-gnome, "
             "-kde veya -wlr) kurun; ya da Halvo'yu bir X11 oturumunda açın",
             {{"missing", reasons}});
  return nullptr;
}

}  // namespace

std::shared_ptr<EventBackend> system_backend(std::function<void()> on_display_lost) {
  if (session_kind(env("XDG_SESSION_TYPE"), env("WAYLAND_DISPLAY")) == SessionKind::X11) {
    log::info(kTarget, "giriş arka ucu seçildi", {{"backend", "X11 (XTest)"}});
    X11Options options;
    options.on_lost = std::move(on_display_lost);
    return std::make_shared<EventBackend>(X11EventSink::open(options));
  }
  return std::make_shared<EventBackend>(std::make_shared<WaylandEventSink>(open_wayland(std::move(on_display_lost))));
}

}  // namespace halvo::input
