// wlroots compositors (sway, Hyprland, labwc, river, Wayfire): a virtual pointer and a virtual
// keyboard of our own on the seat. The virtual keyboard carries a keymap of ours: the user's layout
// (the seat's, read at start and whenever the user's keyboard changes it), and while text is typed, a
// keymap holding the text's characters.

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#include <xkbcommon/xkbcommon.h>

#include <linux/input-event-codes.h>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <set>
#include <utility>

#include "input/linux/wayland/common/display_watch.h"
#include "input/linux/wayland/common/wayland_display.h"
#include "input/linux/wayland/module.h"
#include "input/linux/wayland/wlroots/sway_ipc.h"
#include "input/linux/wayland/wlroots/text_keymap.h"
#include "virtual-keyboard-unstable-v1-client-protocol.h"
#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"

namespace halvo::input::wayland {
namespace {

std::uint32_t now_ms() {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<std::uint32_t>(t.tv_sec * 1000 + t.tv_nsec / 1000000);
}

struct XkbContext {
  xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  ~XkbContext() { xkb_context_unref(context); }
};

// A compiled keymap and its text as xkbcommon writes it: the form the compositor hands back to us.
struct Keymap {
  xkb_keymap* keymap = nullptr;
  std::string text;
  Keymap() = default;
  Keymap(Keymap&& o) noexcept : keymap(std::exchange(o.keymap, nullptr)), text(std::move(o.text)) {}
  Keymap& operator=(Keymap&& o) noexcept {
    std::swap(keymap, o.keymap);
    std::swap(text, o.text);
    return *this;
  }
  ~Keymap() { xkb_keymap_unref(keymap); }
};

std::optional<Keymap> compile(xkb_context* context, const std::string* source) {
  Keymap k;
  k.keymap = source != nullptr ? xkb_keymap_new_from_string(context, source->c_str(), XKB_KEYMAP_FORMAT_TEXT_V1,
                                                            XKB_KEYMAP_COMPILE_NO_FLAGS)
                               : xkb_keymap_new_from_names(context, nullptr, XKB_KEYMAP_COMPILE_NO_FLAGS);
  if (k.keymap == nullptr) return std::nullopt;
  char* text = xkb_keymap_get_as_string(k.keymap, XKB_KEYMAP_FORMAT_TEXT_V1);
  if (text == nullptr) return std::nullopt;
  k.text = text;
  std::free(text);
  return k;
}

class WlrootsInput final : public VirtualInput {
 public:
  WlrootsInput(std::unique_ptr<WaylandDisplay> display, zwlr_virtual_pointer_v1* pointer,
               zwp_virtual_keyboard_v1* keyboard, Keymap user)
      : display_(std::move(display)), pointer_(pointer), keyboard_(keyboard), user_(std::move(user)) {
    state_ = xkb_state_new(user_.keymap);
    upload(user_.text);
    display_->flush();
  }

  ~WlrootsInput() override {
    watch_.reset();
    zwlr_virtual_pointer_v1_destroy(pointer_);
    zwp_virtual_keyboard_v1_destroy(keyboard_);
    xkb_state_unref(state_);
    display_->flush();
  }

  // A compositor that refuses us (unauthorized) closes the connection: this finds out now. Only then
  // are the seat's keymaps watched: sway gives a new virtual keyboard its default layout before it
  // takes our keymap, and the seat announces that default, which is nobody's layout.
  bool accepted() {
    if (!display_->roundtrip()) return false;
    display_->on_seat_keymap([this] { seat_keymap_changed(); });
    return true;
  }

  void watch_session(std::function<void()> on_lost) override {
    watch_ = std::make_unique<DisplayWatch>(display_->display(), std::move(on_lost));
  }

  std::string name() const override { return "wlroots (virtual pointer and keyboard)"; }

  bool layout(std::vector<Rect>& out) override {
    display_->refresh();
    return display_->layout(out);
  }

  void motion_absolute(Point point) override {
    if (!display_->layout(layout_) || layout_.empty()) return;
    // wlroots maps an absolute position onto the bounding box of every output.
    double left = layout_[0].origin.x, top = layout_[0].origin.y, right = left, bottom = top;
    for (const Rect& r : layout_) {
      left = std::min(left, r.origin.x);
      top = std::min(top, r.origin.y);
      right = std::max(right, r.origin.x + r.width);
      bottom = std::max(bottom, r.origin.y + r.height);
    }
    const auto clamp = [](double v, double extent) {
      return static_cast<std::uint32_t>(std::clamp(std::lround(v), 0L, std::lround(extent) - 1));
    };
    zwlr_virtual_pointer_v1_motion_absolute(pointer_, now_ms(), clamp(point.x - left, right - left),
                                            clamp(point.y - top, bottom - top),
                                            static_cast<std::uint32_t>(std::lround(right - left)),
                                            static_cast<std::uint32_t>(std::lround(bottom - top)));
    zwlr_virtual_pointer_v1_frame(pointer_);
  }

  void motion_relative(double dx, double dy) override {
    zwlr_virtual_pointer_v1_motion(pointer_, now_ms(), wl_fixed_from_double(dx), wl_fixed_from_double(dy));
    zwlr_virtual_pointer_v1_frame(pointer_);
  }

  void button(std::uint32_t code, bool down) override {
    zwlr_virtual_pointer_v1_button(pointer_, now_ms(), code,
                                   down ? WL_POINTER_BUTTON_STATE_PRESSED : WL_POINTER_BUTTON_STATE_RELEASED);
    zwlr_virtual_pointer_v1_frame(pointer_);
  }

  void scroll(double dx, double dy, std::int32_t steps_x, std::int32_t steps_y) override {
    const std::uint32_t time = now_ms();
    zwlr_virtual_pointer_v1_axis_source(pointer_, WL_POINTER_AXIS_SOURCE_WHEEL);
    axis(time, WL_POINTER_AXIS_VERTICAL_SCROLL, dy, steps_y);
    axis(time, WL_POINTER_AXIS_HORIZONTAL_SCROLL, dx, steps_x);
    zwlr_virtual_pointer_v1_frame(pointer_);
  }

  void key(std::uint32_t code, bool down) override {
    display_->refresh();
    zwp_virtual_keyboard_v1_key(keyboard_, now_ms(), code,
                                down ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
    // The compositor takes a virtual keyboard's modifiers from us, not from its keys.
    xkb_state_update_key(state_, code + 8, down ? XKB_KEY_DOWN : XKB_KEY_UP);
    send_modifiers(false);
  }

  void type_text(std::u32string_view text) override;
  bool text_in_parts() const override { return true; }

  void switch_desktop(int step) override {
    const char* command = step > 0 ? "workspace next_on_output" : "workspace prev_on_output";
    for (int i = 0; i < std::abs(step); ++i) {
      if (!sway_command(command)) {
        log_event(log::Level::Warn, "masaüstü değiştirilemedi: sway'in IPC soketine ($SWAYSOCK) ulaşılamadı");
        return;
      }
    }
  }

  void flush() override {
    if (!display_->flush() && !lost_) {
      lost_ = true;
      log_event(log::Level::Error, "Wayland bağlantısı koptu; giriş gönderilemiyor",
                std::to_string(wl_display_get_error(display_->display())));
    }
  }

 private:
  void axis(std::uint32_t time, std::uint32_t axis, double value, std::int32_t steps) {
    if (value == 0.0 && steps == 0) return;
    if (steps != 0) {
      zwlr_virtual_pointer_v1_axis_discrete(pointer_, time, axis, wl_fixed_from_double(value), steps);
    } else {
      zwlr_virtual_pointer_v1_axis(pointer_, time, axis, wl_fixed_from_double(value));
    }
  }

  void send_modifiers(bool always) {
    const auto mods = std::array{xkb_state_serialize_mods(state_, XKB_STATE_MODS_DEPRESSED),
                                 xkb_state_serialize_mods(state_, XKB_STATE_MODS_LATCHED),
                                 xkb_state_serialize_mods(state_, XKB_STATE_MODS_LOCKED),
                                 xkb_state_serialize_layout(state_, XKB_STATE_LAYOUT_EFFECTIVE)};
    if (always || mods != sent_mods_) {
      zwp_virtual_keyboard_v1_modifiers(keyboard_, mods[0], mods[1], mods[2], mods[3]);
      sent_mods_ = mods;
    }
  }

  // Hands `text` to the compositor as our keyboard's keymap, through a sealed memory file.
  bool upload(const std::string& text) {
    const int fd = ::memfd_create("halvo-keymap", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) return false;
    const std::size_t size = text.size() + 1;
    bool ok = ::ftruncate(fd, static_cast<off_t>(size)) == 0 &&
              ::pwrite(fd, text.c_str(), size, 0) == static_cast<ssize_t>(size);
    if (ok) {
      ::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL);
      own_.insert(text);
      zwp_virtual_keyboard_v1_keymap(keyboard_, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd, static_cast<std::uint32_t>(size));
    }
    ::close(fd);
    return ok;
  }

  // The seat's keymap changes with the keyboard last used: ours (a keymap we uploaded) or the
  // user's, whose layout we then take on.
  void seat_keymap_changed() {
    std::optional<Keymap> seat = compile(context_.context, &display_->seat_keymap());
    if (!seat || own_.contains(seat->text)) return;
    log_event(log::Level::Info, "kullanıcının klavye düzeni değişti");
    user_ = std::move(*seat);
    xkb_state_unref(state_);
    state_ = xkb_state_new(user_.keymap);
    upload(user_.text);
    send_modifiers(true);
  }

  XkbContext context_;
  std::unique_ptr<WaylandDisplay> display_;
  zwlr_virtual_pointer_v1* pointer_;
  zwp_virtual_keyboard_v1* keyboard_;
  Keymap user_;
  xkb_state* state_ = nullptr;
  std::array<xkb_mod_mask_t, 4> sent_mods_{};
  // The keymaps we uploaded, as xkbcommon writes them, to tell the seat's echo of ours apart.
  std::set<std::string> own_;
  std::vector<Rect> layout_;
  bool lost_ = false;
  std::unique_ptr<DisplayWatch> watch_;
};

// Each run of characters gets its keymap; the user's comes back after the last run, with the user's
// modifiers, before anything else can be typed.
void WlrootsInput::type_text(std::u32string_view text) {
  const std::vector<TextRun> runs = text_runs(text);
  if (runs.empty()) return;
  for (const TextRun& run : runs) {
    std::string keymap = text_keymap(run.characters);
    if (std::optional<Keymap> compiled = compile(context_.context, &keymap)) own_.insert(compiled->text);
    if (!upload(keymap)) continue;
    zwp_virtual_keyboard_v1_modifiers(keyboard_, 0, 0, 0, 0);
    for (const std::uint32_t key : run.keys) {
      const std::uint32_t code = kFirstTextKeycode + key - 8;
      zwp_virtual_keyboard_v1_key(keyboard_, now_ms(), code, WL_KEYBOARD_KEY_STATE_PRESSED);
      zwp_virtual_keyboard_v1_key(keyboard_, now_ms(), code, WL_KEYBOARD_KEY_STATE_RELEASED);
    }
    display_->flush();
  }
  upload(user_.text);
  send_modifiers(true);
}

// What the compositor lacks of what we need, in words for the log; empty when nothing is missing.
std::string missing_globals(const WaylandDisplay& display) {
  if (display.version_of(zwlr_virtual_pointer_manager_v1_interface.name) == 0) {
    return "the compositor offers no wlroots virtual pointer (zwlr_virtual_pointer_manager_v1)";
  }
  if (display.version_of(zwp_virtual_keyboard_manager_v1_interface.name) == 0) {
    return "the compositor offers no virtual keyboard (zwp_virtual_keyboard_manager_v1)";
  }
  if (display.seat() == nullptr) return "the compositor offers no seat";
  return {};
}

}  // namespace

std::unique_ptr<VirtualInput> open_wlroots(std::string& missing) {
  std::unique_ptr<WaylandDisplay> display = WaylandDisplay::connect(missing);
  if (!display) return nullptr;
  missing = missing_globals(*display);
  if (!missing.empty()) return nullptr;
  XkbContext context;
  const std::string& seat_keymap = display->seat_keymap();
  // Without a keyboard of the user's, the layout comes from the XKB_DEFAULT_* variables, as the
  // compositor's own default does.
  std::optional<Keymap> user = compile(context.context, seat_keymap.empty() ? nullptr : &seat_keymap);
  if (!user) {
    missing = "the keyboard layout cannot be read (libxkbcommon found no usable keymap)";
    return nullptr;
  }
  log_event(log::Level::Info, seat_keymap.empty() ? "klavye düzeni XKB_DEFAULT_* değişkenlerinden alındı"
                                                  : "klavye düzeni oturumun klavyesinden alındı");
  auto* pointers =
      static_cast<zwlr_virtual_pointer_manager_v1*>(display->bind(&zwlr_virtual_pointer_manager_v1_interface, 1));
  auto* keyboards =
      static_cast<zwp_virtual_keyboard_manager_v1*>(display->bind(&zwp_virtual_keyboard_manager_v1_interface, 1));
  auto* pointer = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(pointers, display->seat());
  auto* keyboard = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(keyboards, display->seat());
  zwlr_virtual_pointer_manager_v1_destroy(pointers);
  zwp_virtual_keyboard_manager_v1_destroy(keyboards);
  auto input = std::make_unique<WlrootsInput>(std::move(display), pointer, keyboard, std::move(*user));
  if (!input->accepted()) {
    missing = "the compositor refused the virtual keyboard or pointer";
    return nullptr;
  }
  return input;
}

}  // namespace halvo::input::wayland
