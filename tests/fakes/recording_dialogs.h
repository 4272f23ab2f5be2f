#pragma once
// Dialogs that record what would have been shown and answer questions from a script.

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "agent/system/dialogs.h"

namespace halvo::fakes {

class RecordingDialogs : public dialogs::Dialogs {
 public:
  struct Shown {
    std::string title;
    std::string text;
    std::vector<std::string> buttons;  // empty for a notice
  };

  explicit RecordingDialogs(bool available = true) : available_(available) {}

  bool available() override { return available_; }

  void notify(const std::string& title, const std::string& text) override {
    if (!available_) return;
    shown.push_back({title, text, {}});
    if (on_shown) on_shown();
  }

  int ask(const std::string& title, const std::string& text, const std::vector<std::string>& buttons) override {
    if (!available_) return -1;
    shown.push_back({title, text, buttons});
    if (on_shown) on_shown();
    if (answers.empty()) return -1;
    const int answer = answers.front();
    answers.pop_front();
    return answer;
  }

  std::vector<Shown> shown;
  std::deque<int> answers;         // returned by `ask` in order; -1 once exhausted
  std::function<void()> on_shown;  // runs while the dialog is "open"

 private:
  bool available_;
};

}  // namespace halvo::fakes
