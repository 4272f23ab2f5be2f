/*
 * Picks the wording to show, log or send for a given operating system, one function per message.
 * Each function compares its argument with Macos and gives the Linux wording for any other value,
 * so a further platform would read as Linux until it gets a branch of its own. No state is kept
 * here and the functions do not call one another; where a message exists in two languages, text()
 * receives the Turkish wording first and the English second. The comparison happens at run time,
 * so both platforms' wordings are in every build and a caller can ask for either.
 */
#include "agent/l10n/platform_texts.h"

#include "agent/l10n/l10n.h"

namespace halvo::l10n {

// Returns plain literals instead of going through text(), so the phone gets Turkish even when this
// computer is set to English. A rewording here has to be matched in protocol_text, which knows
// both forms.
std::string_view accessibility_refusal(OperatingSystem platform) {
  if (platform == OperatingSystem::Macos) {
    return "Önce Mac’te Halvo için Erişilebilirlik iznini açın, ardından cihazı yeniden seçin.";
  }
  // Input reaches the desktop through XTest on X11 and through the compositor's own API on Wayland;
  // the log names what this desktop lacked.
  return "Halvo bu masaüstüne giriş gönderemiyor. Bilgisayarda Halvo'yu bir X11 oturumunda ya da GNOME, KDE Plasma "
         "veya sway gibi bir Wayland masaüstünde açın (gerekirse xdg-desktop-portal kurun), ardından cihazı yeniden "
         "seçin.";
}

KeychainNoticeText keychain_notice(OperatingSystem platform) {
  if (platform == OperatingSystem::Macos) {
    // The members are filled by position, title first and description second; swapping the two
    // text() calls would put the paragraph in the title without a type error.
    return {
        text("Halvo neden Anahtar Zinciri kullanır?", "Why does Halvo use Keychain?"),
        text("Halvo, telefonunuzla bu Mac arasındaki bağlantıyı şifrelemek ve sonraki bağlantılarda bu Mac\u2019i "
             "tanımak için kendine ait bir güvenlik anahtarı oluşturur. Bu anahtar macOS Anahtar Zinciri\u2019nde "
             "saklanır.\n\n"
             "Halvo yalnızca kendi anahtarını okur; Apple hesabınızın veya diğer uygulamaların parolalarını "
             "istemez. macOS bir onay sorarsa parola yalnızca macOS\u2019un kendi penceresine girilir.",
             "Halvo creates its own security key to encrypt the connection between your phone and this Mac and "
             "recognize this Mac on later connections. The key is stored in macOS Keychain.\n\n"
             "Halvo reads only its own key; it does not request your Apple Account or other apps\u2019 "
             "passwords. If macOS asks for approval, enter your password only in the macOS dialog."),
    };
  }
  // Adjacent literals join with nothing between them, so each piece carries its own trailing
  // space, and the lone comma is what separates the Turkish argument from the English one.
  return {
      text("Halvo neden anahtarlığı kullanır?", "Why does Halvo use the keyring?"),
      text("Halvo, telefonunuzla bu bilgisayar arasındaki bağlantıyı şifrelemek ve sonraki bağlantılarda bu "
           "bilgisayarı tanımak için kendine ait bir güvenlik anahtarı oluşturur. Bu anahtar masaüstünüzün "
           "anahtarlığında (GNOME Anahtarlık, KWallet veya KeePassXC gibi bir Secret Service) saklanır.\n\n"
           "Halvo yalnızca kendi anahtarını okur; hesaplarınızın veya diğer uygulamaların parolalarını istemez. "
           "Anahtarlık kilitliyse masaüstünüz onu açmak için parola sorabilir; parola yalnızca masaüstünüzün "
           "kendi penceresine girilir.",
           "Halvo creates its own security key to encrypt the connection between your phone and this computer "
           "and recognize this computer on later connections. The key is stored in your desktop\u2019s keyring "
           "(a Secret Service such as GNOME Keyring, KWallet or KeePassXC).\n\n"
           "Halvo reads only its own key; it does not request your account or other apps\u2019 passwords. If "
           "the keyring is locked, your desktop may ask for its password; enter it only in your desktop\u2019s "
           "own dialog."),
  };
}

// Both wordings say that discovery will be tried again, so they suit a failure after which the
// caller does retry.
std::string_view discovery_unavailable(OperatingSystem platform) {
  if (platform == OperatingSystem::Macos) {
    return "macOS cihaz keşfi kullanılamıyor; yeniden denenecek. Yerel Ağ iznini Sistem Ayarları > Gizlilik ve "
           "Güvenlik > Yerel Ağ bölümünden kontrol edin";
  }
  return "cihaz keşfi kullanılamıyor; yeniden denenecek. Avahi hizmetinin (avahi-daemon) çalıştığını ve güvenlik "
         "duvarının yerel ağda mDNS'e (UDP 5353) izin verdiğini kontrol edin";
}

std::string_view discovery_ready(OperatingSystem platform) {
  if (platform == OperatingSystem::Macos) return "macOS Bonjour cihaz keşfi yayını hazır";
  return "Avahi cihaz keşfi yayını hazır";
}

// An identifier rather than a sentence, so it does not go through text(); log filters depend on
// its exact spelling.
std::string_view discovery_log_target(OperatingSystem platform) {
  return platform == OperatingSystem::Macos ? "halvo::announce::macos" : "halvo::announce::linux";
}

// DNS-SD is the protocol's neutral name; discovery_ready names Avahi instead, the service that
// does the work on Linux.
std::string_view discovery_client(OperatingSystem platform) {
  return platform == OperatingSystem::Macos ? "Bonjour" : "DNS-SD";
}

// The sentence promises that the identity was left as it was, so it is true only for a caller that
// keeps the existing key on failure instead of creating a new one.
std::string_view identity_key_unavailable(OperatingSystem platform) {
  if (platform == OperatingSystem::Macos) {
    return text(
        "Halvo güvenlik anahtarına erişemedi. Mevcut eşleşmelerinizi korumak için kimlik değiştirilmedi. "
        "Anahtar Zinciri veya kimlik bilgisi erişimini kontrol edip yeniden deneyin.",
        "Halvo could not access its security key. Its identity was not changed, to preserve your existing "
        "pairings. Check Keychain or credential access and try again.");
  }
  return text(
      "Halvo güvenlik anahtarına erişemedi. Mevcut eşleşmelerinizi korumak için kimlik değiştirilmedi. "
      "Masaüstünüzün anahtarlığının açık olduğunu ve Halvo'nun ona erişebildiğini kontrol edip yeniden deneyin.",
      "Halvo could not access its security key. Its identity was not changed, to preserve your existing "
      "pairings. Check that your desktop\u2019s keyring is unlocked and that Halvo can reach it, then try again.");
}

// Says nothing about identity or pairings, unlike identity_key_unavailable, so it fits a failure
// of the store as a whole.
std::string_view secure_storage_unavailable(OperatingSystem platform) {
  if (platform == OperatingSystem::Macos) {
    return text(
        "Halvo güvenli depolamaya erişemedi. Uygulamanın Anahtar Zinciri veya kimlik bilgisi erişimini kontrol "
        "edip yeniden deneyin.",
        "Halvo could not access secure storage. Check its Keychain or credential access and try again.");
  }
  return text(
      "Halvo güvenli depolamaya erişemedi. Masaüstünüzün anahtarlığının açık olduğunu ve Halvo'nun ona "
      "erişebildiğini kontrol edip yeniden deneyin.",
      "Halvo could not access secure storage. Check that your desktop\u2019s keyring is unlocked and that Halvo "
      "can reach it, then try again.");
}

}  // namespace halvo::l10n
