// The main window's commands: what each word the page sends does to the draft, the state and the
// window. Words the table does not know are ignored.

#include <array>
#include <utility>

#include "agent/desktop/event_loop.h"
#include "agent/l10n/l10n.h"

namespace halvo::desktop {
namespace {

void set_language_from(const std::optional<std::string>& language) {
  l10n::set_language(language ? std::optional<std::string_view>(*language) : std::nullopt);
}

std::optional<std::string_view> after(std::string_view command, std::string_view prefix) {
  if (!command.starts_with(prefix)) return std::nullopt;
  return command.substr(prefix.size());
}

}  // namespace

// Words that edit the settings draft; all but settings-open and settings-close need one.
bool EventLoop::draft_command(std::string_view command) {
  if (command == "settings-open") {
    if (!draft_) draft_ = deps_.state->settings();
    rerender("settings");
  } else if (command == "settings-close") {
    draft_.reset();
    set_language_from(deps_.state->settings().language);
    rerender("home");
  } else if (auto theme = after(command, "theme:")) {
    const auto parsed = settings::parse_theme(*theme);
    if (!draft_ || !parsed) return true;
    draft_->theme = *parsed;
    rerender("settings");
  } else if (auto language = after(command, "language:")) {
    if (!draft_ || (*language != "tr" && *language != "en" && *language != "system")) return true;
    draft_->language = *language == "system" ? std::nullopt : std::optional<std::string>(*language);
    set_language_from(draft_->language);
    rerender("settings");
  } else if (command == "startup" || command == "auto-update") {
    if (!draft_) return true;
    bool& flag = command == "startup" ? draft_->launch_on_login : draft_->auto_update;
    flag = !flag;
    eval_main(deps_.pages.clear_settings_notice());
  } else if (command == "save-settings") {
    if (draft_) save_settings();
  } else {
    return false;
  }
  return true;
}

// Words that change the shared state; each ends with the page's live parts redrawn.
bool EventLoop::state_command(std::string_view command) {
  state::AppState& state = *deps_.state;
  if (command == "connection") {
    if (!state.update_required()) {
      if (state.connections_enabled()) {
        state.disable_connections();
      } else {
        state.set_connections_switch(true);
      }
    }
  } else if (auto id = after(command, "cut:")) {
    if (state.connected_id() == *id) state.disconnect_client(*id);
  } else if (auto dropped = after(command, "drop:")) {
    state.forget_client(*dropped);
  } else if (auto unblocked = after(command, "unblock:")) {
    state.note_pairing_ok(*unblocked);
  } else if (command == "reset-limits") {
    state.clear_pairing_locks();
  } else {
    return false;
  }
  eval_main(deps_.pages.refresh_status(state));
  return true;
}

bool EventLoop::home_action(std::string_view command) {
  thread_.check();
  if (draft_command(command) || state_command(command)) return false;
  const SystemHooks& system = deps_.system;
  Panel& panel = *main_->panel;
  if (command == "accessibility" && system.request_accessibility) system.request_accessibility();
  if (command == "reveal-app" && system.reveal_app) system.reveal_app();
  if (command == "help" && system.open) system.open(system.support_url);
  if (command == "minimize") panel.minimize();
  if (command == "maximize") panel.toggle_maximize();
  if (command == "drag") panel.begin_drag();
  if (command == "quit-ask") ask_quit();
  if (command == "quit-cancel") eval_main(deps_.pages.quit_cancel());
  if (command == "hide") {
    set_language_from(deps_.state->settings().language);
    return true;
  }
  if (command == "quit-confirm") {
    request_exit();
    return true;
  }
  if (command.starts_with("update-")) {
    if (command == "update-download" && system.open) system.open(system.support_url);
    if (deps_.updater.action) deps_.updater.action(command);
    if (deps_.updater.refresh_script) eval_main(deps_.updater.refresh_script());
  }
  return false;
}

// The login item is changed first because it is the part most likely to fail for reasons the user
// can fix; when a later step fails it is put back, so the item and the saved setting never disagree.
void EventLoop::save_settings() {
  const settings::Settings current = deps_.state->settings();
  const bool login_changed = draft_->launch_on_login != current.launch_on_login;
  core::Result<void> saved;
  if (login_changed) saved = deps_.system.set_launch_on_login(draft_->launch_on_login);
  if (saved) {
    core::Result<std::filesystem::path> dir = core::fail(core::ErrorKind::Other, "settings directory unavailable");
    if (deps_.system.settings_dir) dir = deps_.system.settings_dir();
    saved = dir ? draft_->save(*dir) : core::fail(std::move(dir.error()));
    // Should the put-back fail too, nothing more can be done here; the notice below reports the failure.
    if (!saved && login_changed) (void)deps_.system.set_launch_on_login(current.launch_on_login);
  }
  if (!saved) {
    show_notice(l10n::text("Ayar kaydedilemedi. Lütfen tekrar deneyin.",
                           "Could not save the setting. Please try again."),
                false);
    return;
  }
  deps_.state->update_settings(*draft_);
  if (menu_) menu_->refresh_language();
  show_notice(l10n::text("Ayarlar kaydedildi.", "Settings saved."), true);
}

void EventLoop::show_notice(std::string_view text, bool saved) { eval_main(deps_.pages.settings_notice(text, saved)); }

void EventLoop::ask_quit() { eval_main(deps_.pages.quit_dialog(deps_.state->connected_name())); }

}  // namespace halvo::desktop
