#include "agent/desktop/event_loop.h"

#include <utility>

#include "agent/l10n/l10n.h"
#include "agent/state/interface_flags.h"
#include "core/log.h"

namespace halvo::desktop {
namespace {

constexpr std::string_view kTarget = "halvo::desktop";
constexpr auto kRefreshPeriod = std::chrono::milliseconds(500);

void set_language_from(const settings::Settings& settings) {
  l10n::set_language(settings.language ? std::optional<std::string_view>(*settings.language) : std::nullopt);
}

}  // namespace

EventLoop::EventLoop(Deps deps) : deps_(std::move(deps)) { deps_.flags->RUNNING.store(true); }

EventLoop::~EventLoop() { finish(); }

void EventLoop::finish() {
  thread_.check();
  if (finished_) return;
  finished_ = true;
  {
    std::lock_guard lock(deps_.pair_queue->mutex);
    deps_.flags->RUNNING.store(false);
  }
  if (pending_) answer_pending(false);
  drop_requests();
  deps_.flags->HOME_VISIBLE.store(false);
}

// One pass per event, in a fixed order: menu and flags first (they may ask for the window or the
// exit), then the event itself, then the window and the pairing queue, then the periodic refresh.
void EventLoop::handle(const Event& event, Clock::time_point now) {
  thread_.check();
  if (finished_) return;
  if (event.kind == EventKind::Start) on_start();
  take_menu_clicks();
  if (deps_.updater.take_open_request && deps_.updater.take_open_request()) open_requested_ = true;
  if (deps_.flags->REOPEN_REQUESTED.exchange(false)) open_requested_ = true;
  if (deps_.flags->SHUTDOWN.load()) request_exit();
  if (pending_ && pending_->request.withdrawn(now)) answer_pending(false);

  switch (event.kind) {
    case EventKind::ClosePairing:
      if (pending_) answer_pending(false);
      break;
    case EventKind::CloseMain:
      if (main_) hide_main();
      break;
    case EventKind::Reopen: open_requested_ = true; break;
    case EventKind::User:
      if (event.message.starts_with("pair:")) on_pair_message(std::string_view(event.message).substr(5));
      if (event.message.starts_with("home:") && main_) on_home_message(std::string_view(event.message).substr(5));
      break;
    case EventKind::Start:
    case EventKind::Wake: break;
  }

  if (open_requested_ && !exiting()) open_main_window();
  if (deps_.state->admitted()) {
    if (!pending_) take_next_request(now);
  } else {
    if (pending_) answer_pending(false);
    drop_requests();
  }
  if (pending_) update_countdown(now);
  refresh(now);
}

std::optional<Clock::time_point> EventLoop::next_deadline(Clock::time_point now) const {
  thread_.check();
  std::optional<Clock::time_point> next;
  auto take = [&next](Clock::time_point at) {
    if (!next || at < *next) next = at;
  };
  if (pending_) {
    const Clock::time_point deadline = pending_->request.deadline;
    take(deadline);
    // The shown text is the remaining time rounded up to whole seconds: it next changes once the
    // remaining time is one second less than that.
    if (pending_->countdown_ready && now < deadline) {
      const auto shown = std::chrono::ceil<std::chrono::seconds>(deadline - now);
      take(deadline - (shown - std::chrono::seconds(1)));
    }
  }
  if (main_ && main_->panel->visible()) take(last_refresh_ ? *last_refresh_ + kRefreshPeriod : now);
  return next;
}

void EventLoop::on_start() {
  auto item = deps_.shell->status_item(tray::menu_texts());
  if (!item) {
    start_error_ = std::move(item.error());
    exit_.store(true);
    return;
  }
  menu_.emplace(std::move(*item));
  if (!deps_.background) open_requested_ = true;
}

void EventLoop::take_menu_clicks() {
  if (!menu_) return;
  for (const std::string& id : menu_->take_clicks()) {
    if (id == "open" || id == "update") open_requested_ = true;
    if (id == "quit") request_exit();
    if (id == "accessibility" && deps_.system.request_accessibility) deps_.system.request_accessibility();
  }
}

void EventLoop::request_exit() { tray::request_exit(*deps_.state, exit_); }

void EventLoop::on_pair_message(std::string_view rest) {
  const auto colon = rest.find(':');
  if (colon == std::string_view::npos) return;
  const auto number = parse_request_number(rest.substr(0, colon));
  if (!number || !pending_ || pending_->request.id != *number) return;
  const std::string_view command = rest.substr(colon + 1);
  Panel& panel = *pending_->panel;
  if (command == "yes") {
    answer_pending(true);
  } else if (command == "no") {
    answer_pending(false);
  } else if (command == "drag") {
    panel.begin_drag();
  } else if (command == "ready") {
    if (!pending_->revealed) reveal(panel);
    pending_->revealed = true;
  } else if (command == "minimize") {
    panel.minimize();
  } else if (command == "maximize") {
    panel.toggle_maximize();
  } else if (command == "front") {
    // The notification was chosen: a window not shown yet comes up once its page has drawn.
    if (pending_->revealed) panel.reveal();
  } else if (command == "countdown-ready") {
    pending_->countdown_ready = true;
  }
}

void EventLoop::on_home_message(std::string_view command) {
  if (command == "ready") {
    // Only the first report shows the window: a re-rendered page reports again and must not steal
    // the focus or move the window.
    if (!main_->revealed) reveal(*main_->panel);
    main_->revealed = true;
    return;
  }
  if (home_action(command) && main_) hide_main();
}

// The answer goes out before the window closes, so the asking thread is never held up by the window.
void EventLoop::answer_pending(bool approved) {
  Pending pending = std::move(*pending_);
  pending_.reset();
  pending.request.answer(approved);
  deps_.shell->withdraw_pairing_notice(pending.request.id);
}

// Sent with the window: a Wayland compositor may keep the window of a background program from
// coming forward, and the notification reaches the user wherever the desktop shows them.
void EventLoop::notify_pending() {
  const PairingDetails& details = pending_->request.details;
  std::string code;
  for (char c : details.code) {
    if (code.size() == 3) code += ' ';
    code += c;
  }
  const std::string body = l10n::text("tr", "en") == "tr"
                               ? "«" + details.phone_name + "» bağlanmak istiyor. Kod: " + code
                               : "«" + details.phone_name + "» wants to connect. Code: " + code;
  deps_.shell->notify_pairing(pending_->request.id,
                              std::string(l10n::text("Halvo — Bağlantı isteği", "Halvo — Connection request")), body);
}

void EventLoop::reveal(Panel& panel) {
  if (deps_.pages.reveal_script) panel.eval(deps_.pages.reveal_script());
  panel.reveal();
}

void EventLoop::open_main_window() {
  open_requested_ = false;
  if (main_) {
    if (main_->revealed) reveal(*main_->panel);
    return;
  }
  const settings::Settings current = deps_.state->settings();
  auto panel = deps_.shell->panel(deps_.pages.home_with_settings(*deps_.state, current), PanelKind{});
  if (!panel) {
    start_error_ = std::move(panel.error());
    exit_.store(true);
    return;
  }
  main_.emplace(MainPanel{std::move(*panel), false});
  for (std::string& sent : live_) sent.clear();
  if (deps_.system.request_initial_accessibility) deps_.system.request_initial_accessibility(*deps_.state);
}

void EventLoop::take_next_request(Clock::time_point now) {
  std::optional<PairRequest> next;
  {
    std::lock_guard lock(deps_.pair_queue->mutex);
    auto& queue = deps_.pair_queue->requests;
    // Withdrawn requests are dropped unanswered: their senders read the closed reply as a refusal.
    while (!queue.empty() && queue.front().withdrawn(now)) queue.pop_front();
    if (queue.empty()) return;
    next.emplace(std::move(queue.front()));
    queue.pop_front();
  }
  auto panel = deps_.shell->panel(next->html, PanelKind{next->id});
  if (!panel) {
    log::error(kTarget, "eşleşme penceresi açılamadı", {{"error", panel.error().full_text()}});
    next->answer(false);
    return;
  }
  pending_.emplace(Pending{std::move(*next), std::move(*panel), false, false, {}});
  notify_pending();
}

void EventLoop::drop_requests() {
  std::deque<PairRequest> dropped;
  {
    std::lock_guard lock(deps_.pair_queue->mutex);
    dropped.swap(deps_.pair_queue->requests);
  }
}

void EventLoop::update_countdown(Clock::time_point now) {
  if (!pending_->countdown_ready) return;
  std::string text = countdown_text(pending_->request.deadline - now);
  if (text == pending_->last_text) return;
  pending_->panel->eval(deps_.pages.countdown(text));
  pending_->last_text = std::move(text);
}

// The menu and the visibility flag on every pass (what they show wakes the loop when it changes);
// the window's live parts at most every 500 ms, and only what changed reaches the page.
void EventLoop::refresh(Clock::time_point now) {
  if (menu_ && deps_.updater.tray_label) menu_->sync_update_item(deps_.updater.tray_label());
  deps_.flags->HOME_VISIBLE.store(main_ && main_->panel->visible());
  if (!main_) return;
  if (last_refresh_ && now - *last_refresh_ < kRefreshPeriod) return;
  last_refresh_ = now;
  eval_changed(LiveStatus, deps_.pages.refresh_status(*deps_.state));
  if (deps_.updater.refresh_script) eval_main(deps_.updater.refresh_script());
  const bool dark = settings::resolved(draft_or_current().theme) == settings::Theme::Dark;
  const bool trusted = deps_.system.accessibility_trusted && deps_.system.accessibility_trusted();
  eval_changed(LiveLook, std::string("{document.documentElement.dataset.theme='") + (dark ? "dark" : "light") +
                             "';const notice=document.getElementById('accessibility');if(notice)notice.hidden=" +
                             (trusted ? "true" : "false") + ";}");
  eval_changed(LiveMaximize, deps_.pages.update_maximize_button(main_->panel->maximized()));
}

void EventLoop::hide_main() {
  draft_.reset();
  set_language_from(deps_.state->settings());
  rerender("home");
  main_->panel->hide();
}

void EventLoop::rerender(std::string_view page) {
  for (std::string& sent : live_) sent.clear();
  eval_main(deps_.pages.render_page(*deps_.state, draft_or_current(), page));
}

settings::Settings EventLoop::draft_or_current() const { return draft_ ? *draft_ : deps_.state->settings(); }

void EventLoop::eval_main(const std::string& script) {
  if (main_ && !script.empty()) main_->panel->eval(script);
}

void EventLoop::eval_changed(Live part, std::string script) {
  if (!main_ || script == live_[part]) return;
  eval_main(script);
  live_[part] = std::move(script);
}

}  // namespace halvo::desktop
