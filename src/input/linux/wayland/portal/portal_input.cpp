// The desktop portal's RemoteDesktop: the one way in on a Wayland desktop whose compositor lends us
// nothing of its own. Keys go by evdev code, text by keysym (the portal's compositor finds the key in
// the active layout; a character without one is not typed, and the portal has no clipboard to paste
// it with), absolute moves relative to the screen-cast stream of the monitor they land on.

#include <linux/input-event-codes.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdlib>
#include <memory>

#include "input/linux/wayland/common/display_watch.h"
#include "input/linux/wayland/module.h"
#include "input/linux/wayland/portal/portal_session.h"
#include "input/linux/wayland/virtual_input.h"

namespace halvo::input::wayland {
namespace portal {
namespace {

constexpr std::uint32_t kVertical = 0;
constexpr std::uint32_t kHorizontal = 1;

class PortalInput final : public VirtualInput {
 public:
  explicit PortalInput(std::unique_ptr<PortalSession> session) : session_(std::move(session)) {}
  ~PortalInput() override {
    watch_.reset();
    if (display_ != nullptr) wl_display_disconnect(display_);
  }
  PortalInput(const PortalInput&) = delete;
  PortalInput& operator=(const PortalInput&) = delete;

  // The portal tells nothing of the compositor behind it: a connection of our own to the compositor,
  // which asks it for nothing, is watched for its end.
  void watch_session(std::function<void()> on_lost) override {
    display_ = wl_display_connect(nullptr);
    if (display_ == nullptr) {
      log_event(log::Level::Warn, "the Wayland display cannot be reached: its end will not be noticed");
      return;
    }
    watch_ = std::make_unique<DisplayWatch>(display_, std::move(on_lost));
  }

  std::string name() const override {
    return "desktop portal (RemoteDesktop version " + std::to_string(session_->version()) + ")";
  }
  bool layout(std::vector<Rect>& out) override {
    out.clear();
    for (const Stream& stream : session_->streams()) out.push_back(stream.area);
    return !out.empty();
  }
  void motion_absolute(Point p) override;
  void motion_relative(double dx, double dy) override {
    session_->notify("NotifyPointerMotion", g_variant_new("(oa{sv}dd)", handle(), nullptr, dx, dy));
  }
  void button(std::uint32_t code, bool down) override {
    session_->notify("NotifyPointerButton",
                     g_variant_new("(oa{sv}iu)", handle(), nullptr, gint32(code), down ? 1u : 0u));
  }
  void scroll(double dx, double dy, std::int32_t steps_x, std::int32_t steps_y) override;
  void key(std::uint32_t code, bool down) override {
    session_->notify("NotifyKeyboardKeycode",
                     g_variant_new("(oa{sv}iu)", handle(), nullptr, gint32(code), down ? 1u : 0u));
  }
  void type_text(std::u32string_view text) override;
  void control_started() override;
  bool consent_each_start() const override { return session_->version() < 2; }
  void switch_desktop(int) override {
    if (!told_desktops_) log_event(log::Level::Warn, "the desktop portal cannot switch desktops");
    told_desktops_ = true;
  }

 private:
  const char* handle() const { return session_->handle().c_str(); }
  void keysym(xkb_keysym_t sym) {
    for (const std::uint32_t state : {1u, 0u}) {
      session_->notify("NotifyKeyboardKeysym", g_variant_new("(oa{sv}iu)", handle(), nullptr, gint32(sym), state));
    }
  }

  std::unique_ptr<PortalSession> session_;
  wl_display* display_ = nullptr;
  std::unique_ptr<DisplayWatch> watch_;
  bool told_absolute_ = false;
  bool told_desktops_ = false;
};

std::filesystem::path token_file();

// A session the portal closed is replaced as the next phone takes control, with the consent the
// portal remembers (or, before version 2, the user's again).
void PortalInput::control_started() {
  if (!session_->closed()) return;
  std::string missing;
  if (std::unique_ptr<PortalSession> fresh = PortalSession::open(token_file(), missing)) {
    session_ = std::move(fresh);
    told_absolute_ = false;
  } else {
    log_event(log::Level::Warn, "the desktop portal refused a new remote desktop session", missing);
  }
}

void PortalInput::motion_absolute(Point p) {
  for (const Stream& stream : session_->streams()) {
    const Rect& a = stream.area;
    if (p.x < a.origin.x || p.y < a.origin.y || p.x >= a.origin.x + a.width || p.y >= a.origin.y + a.height) continue;
    session_->notify("NotifyPointerMotionAbsolute",
                     g_variant_new("(oa{sv}udd)", handle(), nullptr, stream.node, p.x - a.origin.x, p.y - a.origin.y));
    return;
  }
  if (session_->started() && !told_absolute_) {
    told_absolute_ = true;
    log_event(log::Level::Warn, "the desktop portal casts no monitor at the pointer's place: absolute moves are lost");
  }
}

// The portal's axis event carries the pixel amount; its discrete event is a wheel of its own, so
// sending both would scroll twice. Pixel amounts serve every client that scrolls smoothly, and a
// scroll that makes whole steps and no pixels is sent as steps.
void PortalInput::scroll(double dx, double dy, std::int32_t steps_x, std::int32_t steps_y) {
  if (dx != 0 || dy != 0) {
    session_->notify("NotifyPointerAxis", g_variant_new("(oa{sv}dd)", handle(), nullptr, dx, dy));
    return;
  }
  if (steps_y != 0) {
    session_->notify("NotifyPointerAxisDiscrete", g_variant_new("(oa{sv}ui)", handle(), nullptr, kVertical, steps_y));
  }
  if (steps_x != 0) {
    session_->notify("NotifyPointerAxisDiscrete", g_variant_new("(oa{sv}ui)", handle(), nullptr, kHorizontal, steps_x));
  }
}

void PortalInput::type_text(std::u32string_view text) {
  for (const char32_t c : text) {
    const xkb_keysym_t sym = c == U'\n' || c == U'\r' ? XKB_KEY_Return
                             : c == U'\t'             ? XKB_KEY_Tab
                                                      : xkb_utf32_to_keysym(c);
    if (sym != XKB_KEY_NoSymbol) keysym(sym);
  }
}

std::filesystem::path token_file() {
  const char* data_home = std::getenv("XDG_DATA_HOME");
  const char* home = std::getenv("HOME");
  std::filesystem::path base;
  if (data_home != nullptr && data_home[0] == '/') {
    base = data_home;
  } else if (home != nullptr && home[0] == '/') {
    base = std::filesystem::path(home) / ".local/share";
  }
  return base.empty() ? std::filesystem::path() : base / "com.Halvo.Halvo" / "portal-restore-token";
}

}  // namespace
}  // namespace portal

std::unique_ptr<VirtualInput> open_portal(std::string& missing) {
  auto session = portal::PortalSession::open(portal::token_file(), missing);
  if (!session) return nullptr;
  return std::make_unique<portal::PortalInput>(std::move(session));
}

}  // namespace halvo::input::wayland
