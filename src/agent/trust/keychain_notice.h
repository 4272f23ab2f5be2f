#pragma once
// The notice shown before the first use of the credential store, explaining why the agent keeps a key
// there. Without a display no question can be asked: a headless agent must still start, so the
// notice is skipped for this run and shown once a display exists.

#include "agent/system/dialogs.h"

namespace halvo::trust {

enum class KeychainNotice {
  Acknowledged,  // the user chose to continue: record the notice as seen
  Declined,      // the user chose to quit or closed the dialog: end the start-up quietly
  Skipped,       // no display: go on with this start, leave the notice unseen
};

KeychainNotice explain_keychain(dialogs::Dialogs& dialogs);

}  // namespace halvo::trust
