// GTK message dialogs. GTK is initialised on first use, once, on the calling thread, which must be the
// main thread (the only thread that shows windows). Without a reachable display nothing is shown.

#include <gtk/gtk.h>

#include "agent/desktop/linux/gtk_platform.h"
#include "agent/desktop/linux/stop_signals.h"

namespace halvo::desktop::gtk {
namespace {

// Lets GTK process what is queued so that a closed dialog really disappears before the caller goes
// on (for example to write to standard error or to exit).
void drain_events() {
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
}

struct Answer {
  int response = GTK_RESPONSE_NONE;
  bool given = false;
};

void on_response(GtkDialog*, int response, gpointer data) {
  auto* answer = static_cast<Answer*>(data);
  if (answer->given) return;
  answer->response = response;
  answer->given = true;
  gtk_main_quit();
}

// Shows the dialog and runs GTK's main loop (the one the interface runs on, with the same watch on the
// stop signals) until it is answered. A stop signal answers it as closing the dialog would, so the
// caller ends the way a dismissal ends it.
int run_dialog(GtkWidget* dialog, const std::string& title) {
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  Answer answer;
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), &answer);
  {
    StopSignalWatch stop_signals([dialog] { gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_DELETE_EVENT); });
    gtk_widget_show(dialog);
    while (!answer.given) gtk_main();
  }
  gtk_widget_destroy(dialog);
  drain_events();
  return answer.response;
}

class GtkDialogs final : public dialogs::Dialogs {
 public:
  bool available() override {
    if (!initialised_) {
      initialised_ = true;
      // A failed check leaves GTK unusable for the rest of the process; that is the answer then.
      usable_ = gtk_init_check(nullptr, nullptr) != FALSE;
    }
    return usable_;
  }

  void notify(const std::string& title, const std::string& text) override {
    if (!available()) return;
    GtkWidget* dialog =
        gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO, GTK_BUTTONS_OK, "%s", text.c_str());
    run_dialog(dialog, title);
  }

  int ask(const std::string& title, const std::string& text, const std::vector<std::string>& buttons) override {
    if (!available() || buttons.empty()) return -1;
    GtkWidget* dialog =
        gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s", text.c_str());
    // GTK's own responses are negative, so a button's index is its response.
    for (std::size_t i = 0; i < buttons.size(); ++i) {
      gtk_dialog_add_button(GTK_DIALOG(dialog), buttons[i].c_str(), static_cast<int>(i));
    }
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), 0);
    const int response = run_dialog(dialog, title);
    return response >= 0 && static_cast<std::size_t>(response) < buttons.size() ? response : -1;
  }

 private:
  bool initialised_ = false;
  bool usable_ = false;
};

}  // namespace

void show_notice(const std::string& title, const std::string& text) {
  if (gtk_init_check(nullptr, nullptr) == FALSE) return;
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_INFO, GTK_BUTTONS_OK,
                                             "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  gtk_widget_show(dialog);
}

std::unique_ptr<dialogs::Dialogs> dialogs() { return std::make_unique<GtkDialogs>(); }

}  // namespace halvo::desktop::gtk
