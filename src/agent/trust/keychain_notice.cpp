#include "agent/trust/keychain_notice.h"

#include <string>
#include <vector>

#include "agent/l10n/l10n.h"
#include "core/log.h"

namespace halvo::identity {

KeychainNotice explain_keychain(desktop::Dialogs& dialogs) {
  using l10n::text;
  if (!dialogs.available()) {
    log::info("halvo::identity", "ekran yok; anahtar zinciri açıklaması bu açılışta atlandı");
    return KeychainNotice::Skipped;
  }
  std::string title(text("Halvo neden Anahtar Zinciri kullanır?", "Why does Halvo use Keychain?"));
  std::string description(text(
      "Halvo, telefonunuzla bu Mac arasındaki bağlantıyı şifrelemek ve sonraki bağlantılarda bu Mac\u2019i tanımak "
      "için kendine ait bir güvenlik anahtarı oluşturur. Bu anahtar macOS Anahtar Zinciri\u2019nde saklanır.\n\n"
      "Halvo yalnızca kendi anahtarını okur; Apple hesabınızın veya diğer uygulamaların parolalarını istemez. "
      "macOS bir onay sorarsa parola yalnızca macOS\u2019un kendi penceresine girilir.",
      "Halvo creates its own security key to encrypt the connection between your phone and this Mac and "
      "recognize this Mac on later connections. The key is stored in macOS Keychain.\n\n"
      "Halvo reads only its own key; it does not request your Apple Account or other apps\u2019 passwords. "
      "If macOS asks for approval, enter your password only in the macOS dialog."));
  std::vector<std::string> buttons{std::string(text("Devam Et", "Continue")), std::string(text("Çıkış", "Quit"))};
  int chosen = dialogs.ask(title, description, buttons);
  return chosen == 0 ? KeychainNotice::Acknowledged : KeychainNotice::Declined;
}

}  // namespace halvo::identity
