/*
 * Builds the callbacks through which the event loop draws pages, reaches the system and drives the
 * updater. interface_deps makes one `trusted` query and one `Shown` record and passes the record
 * to both the pages and the updater hooks, so drawing a page and refreshing it later work from the
 * same presentation. The updater is captured by reference and the flags and pair queue are handed
 * over as pointers, so all three must outlive the Deps built here.
 */
#include "agent/app/interface.h"

#include "agent/desktop/dialog.h"
#include "agent/desktop/window_prompt.h"
#include "agent/l10n/l10n.h"
#include "agent/system/permissions.h"
#include "agent/ui/home.h"
#include "agent/ui/page_scripts.h"
#include "agent/ui/pairing.h"
#include "agent/ui/update_ui.h"
#include "agent/updater/updater.h"
#include "core/log.h"
#include "core/process.h"

namespace halvo::app {
namespace {

constexpr std::string_view kSupportUrl = "https://halvo.app/support";

// The result is dropped on purpose: if xdg-open cannot be started, the caller and the user hear
// nothing of it.
void open_with_desktop(const std::string& target) { (void)core::spawn_detached({"xdg-open", target}); }

void explain_input(bool trusted) {
  desktop::show_notice(std::string(l10n::text("Erişilebilirlik izni", "Accessibility permission")),
                       permissions::accessibility_text(trusted));
}

// The update item of the menu, the update page commands and the update part of the main window,
// which `shown` keeps in step with the page.
desktop::UpdaterHooks updater_hooks(updater::Updater& updater, std::shared_ptr<update_ui::Shown> shown) {
  desktop::UpdaterHooks hooks;
  hooks.tray_label = [&updater]() -> std::optional<std::string> {
    auto label = updater.tray_label();
    if (!label) return std::nullopt;
    return std::string(*label);
  };
  hooks.action = [&updater](std::string_view word) { (void)updater.action(word); };
  // When the record yields no script, the hook returns an empty string.
  hooks.refresh_script = [&updater, shown] { return shown->refresh_script(updater.view()).value_or(std::string()); };
  hooks.take_open_request = [&updater] { return updater.take_prompt_request(); };
  return hooks;
}

}  // namespace

// Climbs from the executable's folder towards the root. For
// /home/u/Applications/Halvo.app/bin/halvo it tests bin, then Halvo.app, and opens
// /home/u/Applications. The has_relative_path test ends the climb: the parent of "/" is "/" again,
// so without it a path outside a bundle would loop forever.
void reveal_app(const std::filesystem::path& executable) {
  for (auto dir = executable.parent_path(); dir.has_relative_path(); dir = dir.parent_path()) {
    if (dir.extension() == ".app") {
      open_with_desktop(dir.parent_path().string());
      return;
    }
  }
}

// The flag is set whether or not input is trusted, so a permission lost after the first call does
// not bring the prompt back.
bool request_initial_accessibility(state::AppState& state, const std::filesystem::path& data_dir, bool trusted) {
  settings::Settings settings = state.settings();
  if (settings.accessibility_prompt_asked) return false;
  settings.accessibility_prompt_asked = true;
  if (auto saved = settings.save(data_dir); !saved) {
    log::warn("halvo", "izin yönlendirmesi durumu kaydedilemedi", {{"error", saved.error().full_text()}});
  }
  // Runs after a failed save too, so the state carries the flag even when the file does not.
  state.update_settings(settings);
  return !trusted;
}

// The returned callbacks own copies of `trusted` and `shown` but refer to `updater`, which must
// stay alive as long as the pages do.
desktop::Pages interface_pages(std::function<bool()> trusted, const updater::Updater& updater,
                               std::shared_ptr<update_ui::Shown> shown) {
  // Each page is drawn from one snapshot of the state, taken on the interface thread; a drawn page
  // shows the update presentation of its snapshot, which later refreshes compare with.
  auto snapshot = [trusted, &updater, shown](state::AppState& state) {
    ui::HomeSnapshot snap = ui::snapshot(state, trusted(), updater.view());
    // Must record the very presentation that goes into the page; otherwise a later refresh would
    // compare with something the window never showed.
    shown->record(snap.update);
    return snap;
  };
  desktop::Pages pages;
  pages.home_with_settings = [snapshot](state::AppState& state, const settings::Settings& draft) {
    return ui::home_with_settings(snapshot(state), draft);
  };
  // Goes through the same recording snapshot as the full page, since its script replaces what the
  // window shows.
  pages.render_page = [snapshot](state::AppState& state, const settings::Settings& draft, std::string_view page) {
    return ui::render_page_script(ui::home_with_settings(snapshot(state), draft), page);
  };
  // The periodic refresh reads only what it shows; the loop sends its script only when it changed.
  pages.refresh_status = [trusted](state::AppState& state) {
    // Bypasses the recording snapshot: the update part is refreshed through the updater hooks, so
    // this must leave the record alone.
    return ui::refresh_status_script(ui::status_snapshot(state, trusted()));
  };
  pages.update_maximize_button = ui::update_maximize_button_script;
  pages.clear_settings_notice = [] { return std::string(ui::clear_settings_notice_script()); };
  pages.settings_notice = ui::settings_notice_script;
  pages.quit_dialog = ui::quit_dialog_script;
  pages.quit_cancel = [] { return std::string(ui::quit_cancel_script()); };
  pages.reveal_script = [] { return std::string(ui::reveal_window_script()); };
  pages.pairing_html = [](std::string_view name, std::string_view code, settings::Theme theme) {
    return ui::pairing_html(name, code, theme);
  };
  pages.countdown = ui::countdown_script;
  return pages;
}

// Draws with the same ui::pairing_html as the pages' pairing_html callback; a change to its
// parameters has to reach both lambdas.
std::shared_ptr<server::PairingPrompt> interface_prompt(desktop::PairQueue& queue) {
  return desktop::window_prompt(queue, [](std::string_view name, std::string_view code, settings::Theme theme) {
    return ui::pairing_html(name, code, theme);
  });
}

desktop::EventLoop::Deps interface_deps(const Shared& shared, const InterfaceLinks& links,
                                        const std::filesystem::path& data_dir, std::span<const std::string> args) {
  desktop::EventLoop::Deps deps;
  deps.state = shared.state;
  deps.flags = &links.flags;
  deps.pair_queue = &links.pair_queue;
  // Asks the input object at each call instead of fixing the answer here, because the permission
  // can change while the loop runs.
  auto trusted = [input = shared.input] { return input->accessibility_granted(); };
  auto shown = std::make_shared<update_ui::Shown>();
  deps.pages = interface_pages(trusted, links.updater, shown);
  deps.background = permissions::background_start(args);
  desktop::SystemHooks& system = deps.system;
  system.accessibility_trusted = trusted;
  system.request_accessibility = [trusted] { explain_input(trusted()); };
  system.request_initial_accessibility = [data_dir, trusted](state::AppState& state) {
    // The literal false is right: the call returns true only when trusted() was false.
    if (request_initial_accessibility(state, data_dir, trusted())) explain_input(false);
  };
  system.reveal_app = [] {
    if (const auto executable = permissions::current_executable()) reveal_app(*executable);
  };
  system.open = open_with_desktop;
  system.set_launch_on_login = [](bool on) { return permissions::set_launch_on_login(on); };
  // Holds its own copy of the path, since `data_dir` is a reference parameter and the hook is
  // called after this function has returned.
  system.settings_dir = [data_dir]() -> core::Result<std::filesystem::path> { return data_dir; };
  system.support_url = std::string(kSupportUrl);
  deps.updater = updater_hooks(links.updater, shown);
  return deps;
}

}  // namespace halvo::app
