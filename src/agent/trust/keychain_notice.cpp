/*
 * Puts the notice up as a two-button question and maps the answer to a KeychainNotice; the display
 * is checked first.
 */
#include "agent/trust/keychain_notice.h"

#include <string>
#include <vector>

#include "agent/l10n/l10n.h"
#include "agent/l10n/platform_texts.h"
#include "core/log.h"

namespace halvo::trust {

KeychainNotice explain_keychain(dialogs::Dialogs& dialogs) {
  using l10n::text;
  if (!dialogs.available()) {
    log::info("halvo::identity", "ekran yok; anahtar zinciri açıklaması bu açılışta atlandı");
    return KeychainNotice::Skipped;
  }
  const l10n::KeychainNoticeText notice = l10n::keychain_notice();
  std::string title(notice.title);
  std::string description(notice.description);
  std::vector<std::string> buttons{std::string(text("Devam Et", "Continue")), std::string(text("Çıkış", "Quit"))};
  int chosen = dialogs.ask(title, description, buttons);
  // Button 0 is "Devam Et" / "Continue"; 1 and every other value that comes back count as
  // declined.
  return chosen == 0 ? KeychainNotice::Acknowledged : KeychainNotice::Declined;
}

}  // namespace halvo::trust
