/*
 * Resolves the sentence once, so the dialog and the stream carry the same text; without a display
 * only the stream gets it.
 */
#include "agent/app/startup_failure.h"

#include <string>

#include "agent/l10n/l10n.h"

namespace halvo::app {

void present_startup_error(const core::Error& error, dialogs::Dialogs& dialogs, std::ostream& err) {
  const std::string sentence(l10n::startup_error(error));
  if (dialogs.available()) {
    dialogs.notify(std::string(l10n::text("Halvo açılamadı", "Could not open Halvo")), sentence);
  }
  err << sentence << '\n';
  err.flush();
}

}  // namespace halvo::app
