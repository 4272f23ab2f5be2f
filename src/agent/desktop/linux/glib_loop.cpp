// The interface's main loop when the tray needs no toolkit: GLib's loop on the default context, with
// the same tick, wake-ups from other threads and stop signals as the toolkit module's. GTK,
// loaded later for a window or a dialog, runs its windows and its nested dialog loops on this same
// context, so nothing changes for them.

#include <glib.h>

#include "agent/desktop/linux/loop_tick.h"
#include "agent/desktop/linux/status_notifier.h"
#include "agent/desktop/linux/stop_signals.h"
#include "agent/desktop/linux/toolkit_loader.h"

namespace halvo::desktop::sni {
namespace {

class GlibToolkit final : public Toolkit {
 public:
  // The tray needs the session bus only; a window checks the display when it first opens.
  bool init() override { return true; }
  core::Result<std::unique_ptr<StatusItem>> status_item(const MenuTexts& texts) override {
    return sni::status_item(texts);
  }

  void run(Tick tick, std::function<void()> stop) override {
    loop_ = g_main_loop_new(nullptr, FALSE);
    {
      LoopTick ticking(tick);
      StopSignalWatch stop_signals(std::move(stop));
      g_main_loop_run(loop_);
    }
    g_main_loop_unref(std::exchange(loop_, nullptr));
  }
  void quit() override {
    if (loop_ != nullptr) g_main_loop_quit(loop_);
  }
  Wake waker() override { return LoopTick::wake_from_any_thread; }

  std::unique_ptr<dialogs::Dialogs> dialogs() override {
    auto gtk = interface_toolkit();
    return gtk ? (*gtk)->dialogs() : nullptr;
  }
  void show_notice(const std::string& title, const std::string& text) override {
    if (auto gtk = interface_toolkit()) (*gtk)->show_notice(title, text);
  }

 private:
  GMainLoop* loop_ = nullptr;
};

}  // namespace

Toolkit& toolkit() {
  static GlibToolkit toolkit;
  return toolkit;
}

}  // namespace halvo::desktop::sni
