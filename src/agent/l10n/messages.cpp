/*
 * Chooses the wording for phone messages and start-up failures in the current language. Phone
 * messages are written in Turkish inside the program, and protocol_text finds their row in a fixed
 * table and takes its Turkish or English side. startup_error instead maps the kind of an error to
 * one sentence, with the platform's own wording for key and credential store failures. The
 * language is decided by `text` at each call, so a change of language takes effect with the next
 * message.
 */
#include <array>

#include "agent/l10n/l10n.h"
#include "agent/l10n/platform_texts.h"

namespace halvo::l10n {
namespace {

// A row is keyed by its exact Turkish text, so rewording a message where it is raised means
// changing `incoming` here too, or the phone gets it untranslated.
struct ProtocolRow {
  const char* incoming;  // the Turkish text the session and the server write
  const char* tr;        // nullptr: the incoming text itself
  const char* en;
};

// Some incoming texts are deliberately shown as a more general message. The accessibility refusal
// has a form for each platform (platform_texts.h).
constexpr std::array<ProtocolRow, 22> kProtocolTexts{{
    {"Mesaj okunamadı.", "Kontrol verisi geçersiz.", "Invalid control data."},
    {"Tanınmayan kontrol mesajı.", "Kontrol verisi geçersiz.", "Invalid control data."},
    {"Kontrol verisi geçersiz.", "Kontrol verisi geçersiz.", "Invalid control data."},
    {"Eşleşme tamamlandı.", nullptr, "Pairing completed."},
    {"Telefon kimliği eksik.", nullptr, "The phone identity is missing."},
    {"Ses seviyesi geçersiz.", nullptr, "Invalid volume level."},
    {"Eşleşme kaydedilemedi.", nullptr, "Could not save the pairing."},
    {"Bu telefon zaten eşleşmiş.", nullptr, "This phone is already paired."},
    {"Protokol sürümü desteklenmiyor.", nullptr, "This protocol version is not supported."},
    {"Telefon protokolü desteklenmiyor.", "Protokol sürümü desteklenmiyor.", "This protocol version is not supported."},
    {"Eşleşme telefondan iptal edildi.", nullptr, "Pairing was cancelled on the phone."},
    {"Eşleşme bilgisayarda reddedildi.", nullptr, "Pairing was declined on the computer."},
    {"Eşleşmeden kontrol gönderilemez.", nullptr, "Pair before sending controls."},
    {"Başka bir eşleşme onayı bekleniyor.", nullptr, "Another pairing approval is pending."},
    {"Kayıtlı eşleşme bulunamadı. Yeniden eşleş.", nullptr, "Saved pairing not found. Pair again."},
    {"Telefon kimliği oturum sırasında değiştirilemez.", nullptr, "The phone identity cannot change during a session."},
    {"Bu bilgisayar başka bir telefon tarafından kullanılıyor.", nullptr,
     "This computer is being used by another phone."},
    {"Eşleşme kodunun süresi doldu. Yeniden bağlanmayı deneyin.", nullptr,
     "Pairing code expired. Try connecting again."},
    {"Önce Mac’te Halvo için Erişilebilirlik iznini açın, ardından cihazı yeniden seçin.", nullptr,
     "Enable Accessibility for Halvo on the Mac, then select the device again."},
    {"Halvo bu masaüstüne giriş gönderemiyor. Bilgisayarda Halvo'yu bir X11 oturumunda ya da GNOME, KDE Plasma veya "
     "sway gibi bir Wayland masaüstünde açın (gerekirse xdg-desktop-portal kurun), ardından cihazı yeniden seçin.",
     nullptr,
     "Halvo cannot send input to this desktop. Open Halvo in an X11 session or on a GNOME, KDE Plasma or sway Wayland "
     "desktop on the computer (installing xdg-desktop-portal if needed), then select the device again."},
    {"Bu bilgisayardaki Halvo'un güncellenmesi gerekiyor. Lütfen bilgisayarda Halvo'u açıp güncelleyin.", nullptr,
     "Halvo on this computer needs an update. Please open Halvo on the computer and update it."},
    {"Bu masaüstü her bağlantıda izin istiyor: telefonla kontrol için bilgisayarda açılan uzaktan denetim isteğini "
     "onaylayın.",
     nullptr,
     "This desktop asks for permission at every connection: approve the remote control request on the computer to "
     "control it from the phone."},
}};

// Both kinds mean that the identity key cannot be used, and they share one sentence.
bool is_identity_key_error(const core::Error& error) {
  return error.is(core::ErrorKind::MissingPrivateKey) || error.is(core::ErrorKind::InconsistentIdentity);
}

}  // namespace

std::string pairing_wait(unsigned minutes) {
  const std::string number = std::to_string(minutes);
  // `text` returns one of its arguments, so these two markers reveal which language is current.
  // The sentence holds a number and has to be built as a string, so it cannot be passed as a pair
  // of fixed literals.
  if (text("tr", "en") == "tr")
    return "Çok fazla deneme yaptınız, lütfen " + number + " dakika sonra tekrar deneyiniz.";
  return "Too many attempts. Please try again in " + number + " minutes.";
}

// Compares whole messages byte by byte and takes the first match. Even the apostrophe counts: the
// table has both the curved form in "Mac’te" and the straight one in "Halvo'yu".
std::string protocol_text(std::string_view message) {
  for (const ProtocolRow& row : kProtocolTexts) {
    if (message != row.incoming) continue;
    // "Mesaj okunamadı." has its own Turkish form and becomes "Kontrol verisi geçersiz.", while
    // "Eşleşme tamamlandı." has none and stays as it is; in English they become "Invalid control
    // data." and "Pairing completed."
    return std::string(text(row.tr != nullptr ? row.tr : row.incoming, row.en));
  }
  // Mapping a result again in the same language changes nothing: the English forms match no row,
  // and the Turkish replacements map to themselves.
  return std::string(message);
}

// The tests run from the most specific to the most general and the first match wins. As an error
// can match through one it wraps, their order decides the sentence when several kinds apply.
std::string startup_error(const core::Error& error, core::OperatingSystem platform) {
  // The lock error carries the already-running sentence as its own text, made in the language that was
  // current when it was raised; only the outermost layer counts, as it is what a user would read.
  const std::string_view already_running = text("Halvo zaten çalışıyor.", "Halvo is already running.");
  // The sentence is compared in today's language, so the match needs the language to be the same
  // as when the lock error was raised.
  if (error.text() == already_running) return std::string(already_running);
  // Tested before the credential store, so an identity error that wraps a Keychain one still gets
  // the sentence about the key.
  if (is_identity_key_error(error)) return std::string(identity_key_unavailable(platform));
  if (error.is(core::ErrorKind::Keychain)) return std::string(secure_storage_unavailable(platform));
  if (error.is(core::ErrorKind::AddressInUse)) {
    return std::string(text("Halvo bağlantı noktası kullanımda. Diğer Halvo kopyasını kapatıp yeniden deneyin.",
                            "Halvo’s network port is in use. Close any other copy of Halvo and try again."));
  }
  if (error.is(core::ErrorKind::PermissionDenied)) {
    return std::string(
        text("Halvo için erişim izni verilmedi. Uygulama ve klasör izinlerini kontrol edip yeniden deneyin.",
             "Access was denied for Halvo. Check app and folder permissions and try again."));
  }
  // Errors of any other kind end here, so the user sees a general sentence and not the error's own
  // text.
  return std::string(text("Halvo başlatılamadı. Uygulamayı yeniden açın; sorun sürerse destekle iletişime geçin.",
                          "Halvo could not start. Reopen the app; if the problem continues, contact support."));
}

}  // namespace halvo::l10n
