/*
 * Each window or status item comes in two halves: the object the loop owns and a record that both
 * sides hold through a shared_ptr. RecordingShell makes the pair, keeps the record and hands out
 * the object, so what the loop does lands where the test can read it. Clicks travel the other way:
 * the test queues them in MenuRecord and the loop collects them through take_clicks. Nothing here
 * locks, so the loop and the test must not touch a record at the same time.
 */
#pragma once
// A platform for the desktop event loop that builds no windows: panels and the status item record
// what the loop asks of them, and the test reads (or clicks) them.

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/desktop/panel.h"

namespace halvo::fakes {

// What one panel was asked to do; outlives the panel so that a closed window can still be inspected.
struct PanelRecord {
  desktop::PanelKind kind;
  std::string html;
  std::vector<std::string> evals;
  int reveals = 0;
  int drags = 0;
  int minimized = 0;
  bool visible = false;
  bool maximized = false;
  bool closed = false;
};

class RecordingPanel : public desktop::Panel {
 public:
  explicit RecordingPanel(std::shared_ptr<PanelRecord> record) : record_(std::move(record)) {}
  // Destruction is what marks the window closed; the write is valid because the panel still holds
  // its share of the record at this point.
  ~RecordingPanel() override { record_->closed = true; }
  void eval(const std::string& script) override { record_->evals.push_back(script); }
  void reveal() override {
    ++record_->reveals;
    record_->visible = true;
  }
  void hide() override { record_->visible = false; }
  bool visible() override { return record_->visible; }
  void minimize() override { ++record_->minimized; }
  void toggle_maximize() override { record_->maximized = !record_->maximized; }
  bool maximized() override { return record_->maximized; }
  void begin_drag() override { ++record_->drags; }

 private:
  std::shared_ptr<PanelRecord> record_;
};

struct MenuRecord {
  desktop::MenuTexts texts;
  std::optional<std::string> update;  // the update entry's text while it is in the menu
  int update_inserts = 0;
  std::string tooltip = "Halvo";
  std::deque<std::string> clicks;
};

class RecordingStatusItem : public desktop::StatusItem {
 public:
  explicit RecordingStatusItem(std::shared_ptr<MenuRecord> record) : record_(std::move(record)) {}
  std::vector<std::string> take_clicks() override {
    // Copies the queue in order and then empties it, so a click is delivered once: with two
    // queued, the first call returns both and the next returns none.
    std::vector<std::string> clicks(record_->clicks.begin(), record_->clicks.end());
    record_->clicks.clear();
    return clicks;
  }
  void set_text(const std::string& id, const std::string& text) override {
    // An id other than these three changes nothing and leaves no trace in the record.
    if (id == "open") record_->texts.open = text;
    if (id == "quit") record_->texts.quit = text;
    if (id == "accessibility") record_->texts.accessibility = text;
  }
  void show_update(const std::string& text) override {
    // Counts only the change from absent to present: show, show, remove, show gives 2 inserts,
    // because the second show merely replaces the text.
    if (!record_->update) ++record_->update_inserts;
    record_->update = text;
  }
  void remove_update() override { record_->update.reset(); }
  void set_tooltip(const std::string& text) override { record_->tooltip = text; }

 private:
  std::shared_ptr<MenuRecord> record_;
};

class RecordingShell : public desktop::Shell {
 public:
  core::Result<std::unique_ptr<desktop::Panel>> panel(const std::string& html, desktop::PanelKind kind) override {
    // The main window obeys fail_main and every other kind obeys fail_pairing. A failure returns
    // before a record exists, so `panels` lists only windows that were handed out.
    if (kind.is_main() ? fail_main : fail_pairing) return core::fail(core::ErrorKind::Other, "no window");
    auto record = std::make_shared<PanelRecord>();
    record->kind = kind;
    record->html = html;
    panels.push_back(record);
    return std::make_unique<RecordingPanel>(record);
  }
  core::Result<std::unique_ptr<desktop::StatusItem>> status_item(const desktop::MenuTexts& texts) override {
    if (fail_status_item) return core::fail(core::ErrorKind::Other, "no tray");
    // A new record replaces the one held here, while an earlier status item keeps writing to its
    // own. Until the first successful call `menu` is null.
    menu = std::make_shared<MenuRecord>();
    menu->texts = texts;
    return std::make_unique<RecordingStatusItem>(menu);
  }

  void notify_pairing(std::uint64_t request, const std::string& title, const std::string& body) override {
    notices.push_back({request, title, body});
  }
  void withdraw_pairing_notice(std::uint64_t request) override { withdrawn_notices.push_back(request); }

  struct Notice {
    std::uint64_t request;
    std::string title;
    std::string body;
  };
  std::vector<Notice> notices;
  std::vector<std::uint64_t> withdrawn_notices;
  // The panels built so far, oldest first.
  std::vector<std::shared_ptr<PanelRecord>> panels;
  std::shared_ptr<MenuRecord> menu;
  bool fail_main = false;
  bool fail_pairing = false;
  bool fail_status_item = false;
};

}  // namespace halvo::fakes
