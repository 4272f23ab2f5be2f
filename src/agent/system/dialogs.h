#pragma once
// Native message dialogs, the seam through which code below the interface asks the user (the keychain
// notice, the relocation's offers). With a display the questions are GTK message dialogs, answered
// inside GTK's main loop; a stop signal (SIGINT, SIGTERM) while one waits answers it as closing it
// would. Without a display nothing can be asked, which callers must handle (see `Dialogs::available`).
// The interface serves it (desktop::system_dialogs); the composition root hands it down.

#include <string>
#include <vector>

namespace halvo::dialogs {

class Dialogs {
 public:
  virtual ~Dialogs() = default;

  // Whether a dialog can be shown at all (a display is reachable).
  virtual bool available() = 0;
  // An informational dialog with one OK button; returns when it is closed. Does nothing when no
  // dialog is available.
  virtual void notify(const std::string& title, const std::string& text) = 0;
  // A question with the given buttons, the first being the default; returns the index of the button
  // chosen, or -1 when the dialog was closed otherwise or none can be shown.
  virtual int ask(const std::string& title, const std::string& text, const std::vector<std::string>& buttons) = 0;
};

}  // namespace halvo::dialogs
