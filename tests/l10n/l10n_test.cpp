/*
 * Checks the Turkish and English texts: how the language is settled, how protocol messages are
 * translated, and which sentence a startup error ends up as. The tests share one fixture, because
 * the language lives in two process-wide places, LANGUAGE and the HALVO_LANGUAGE variable, and
 * both have to be put back after each test. A test first fixes the language, then calls the
 * function under test and compares its result with the expected text. The larger tests are tables
 * walked in a loop, with a trace that tells a failure which row it belongs to.
 */
#include "agent/l10n/l10n.h"

#include <cerrno>
#include <cstdlib>

#include <gtest/gtest.h>

namespace halvo::l10n {
namespace {

// Every test here fixes the language, so none of them consults the system's preference (which is
// cached process-wide and would start a program).
class LanguageTest : public testing::Test {
 protected:
  // Runs before the test body changes anything, so what is saved here is the state that the test
  // process had before this test.
  void SetUp() override {
    const char* v = std::getenv("HALVO_LANGUAGE");
    // The value is copied into a string because the pointer from getenv may stop being valid once
    // the variable is set or unset. The nullopt keeps "not set" apart from "set to an empty
    // value", which TearDown has to tell apart.
    saved_variable_ = v ? std::optional<std::string>(v) : std::nullopt;
    saved_language_ = LANGUAGE.load();
  }
  void TearDown() override {
    // A variable that was absent before must be removed again. Setting it to an empty string
    // instead would leave later tests with a different environment.
    if (saved_variable_) setenv("HALVO_LANGUAGE", saved_variable_->c_str(), 1);
    else unsetenv("HALVO_LANGUAGE");
    LANGUAGE.store(saved_language_);
  }
  // Call this with kEnglish or kTurkish. The stored choice then decides by itself, and removing
  // the variable keeps a value from the developer's shell out of the test. With kAutomatic,
  // neither source would be set and the lookup would go on to the system.
  static void choose(std::uint8_t language) {
    LANGUAGE.store(language);
    unsetenv("HALVO_LANGUAGE");
  }

 private:
  std::optional<std::string> saved_variable_;
  std::uint8_t saved_language_ = kAutomatic;
};

using Text = LanguageTest;

// A stored language beats the variable, which is heard only under kAutomatic. With "tr" in the
// variable, kEnglish still gives "en" while kAutomatic gives "tr". The table has no row for
// kAutomatic with the variable unset, since that combination asks the system.
TEST_F(Text, ChoiceThenVariable) {
  struct Case {
    std::uint8_t language;
    const char* variable;  // nullptr: unset
    std::string_view expected;
  };
  const Case cases[] = {
      {kEnglish, "tr", "en"},    {kEnglish, nullptr, "en"}, {kTurkish, "en", "tr"},
      {kTurkish, nullptr, "tr"}, {kAutomatic, "tr", "tr"},  {kAutomatic, "en", "en"},
  };
  for (const Case& c : cases) {
    // The cast makes the trace show a number; a std::uint8_t would be streamed as a character.
    SCOPED_TRACE(testing::Message() << int(c.language) << " / " << (c.variable ? c.variable : "<unset>"));
    // The two sources are set separately here because choose would remove the variable that these
    // rows depend on.
    LANGUAGE.store(c.language);
    if (c.variable) setenv("HALVO_LANGUAGE", c.variable, 1);
    else unsetenv("HALVO_LANGUAGE");
    EXPECT_EQ(text("tr", "en"), c.expected);
  }
}

// Comparing data() checks addresses, not contents, so a result with equal text in a new buffer
// would fail. It follows that the result is usable only as long as the argument it points into.
TEST_F(Text, ReturnsOneOfItsArgumentsWithoutCopy) {
  choose(kEnglish);
  // Named strings keep both buffers alive across the calls, so the addresses compared below stay
  // meaningful.
  const std::string tr = "Türkçe", en = "English";
  EXPECT_EQ(text(tr, en).data(), en.data());
  choose(kTurkish);
  EXPECT_EQ(text(tr, en).data(), tr.data());
}

using SetLanguage = LanguageTest;

// Codes are matched whole and with their case: "TR", "en-US" and "" are treated like no code. An
// unmatched code is not ignored either, because it replaces an earlier choice with kAutomatic.
TEST_F(SetLanguage, OnlyExactCodesChooseALanguage) {
  struct Case {
    std::optional<std::string_view> code;
    std::uint8_t expected;
  };
  const Case cases[] = {
      {"tr", kTurkish},   {"en", kEnglish},      {"de", kAutomatic}, {std::nullopt, kAutomatic},
      {"TR", kAutomatic}, {"en-US", kAutomatic}, {"", kAutomatic},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code.value_or("<none>"));
    // Without a different starting value, a set_language that did nothing could pass. The "en" row
    // starts from kTurkish, while "tr" and the rows that expect kAutomatic start from kEnglish.
    LANGUAGE.store(kEnglish == c.expected ? kTurkish : kEnglish);  // start from something else
    set_language(c.code);
    EXPECT_EQ(LANGUAGE.load(), c.expected);
  }
}

using PairingWait = LanguageTest;

// The number is placed into a whole sentence for each language, since it stands at a different
// point in the two. It stays in minutes however large it is: 120 is written as 120 minutes, not as
// two hours.
TEST_F(PairingWait, SentenceInEachLanguage) {
  choose(kEnglish);
  EXPECT_EQ(pairing_wait(5), "Too many attempts. Please try again in 5 minutes.");
  EXPECT_EQ(pairing_wait(120), "Too many attempts. Please try again in 120 minutes.");
  choose(kTurkish);
  EXPECT_EQ(pairing_wait(10), "Çok fazla deneme yaptınız, lütfen 10 dakika sonra tekrar deneyiniz.");
}

using ProtocolText = LanguageTest;

// The incoming Turkish sentence serves as the lookup key. Turkish output is not always the key
// itself: "Mesaj okunamadı." and "Tanınmayan kontrol mesajı." both become "Kontrol verisi
// geçersiz.", and "Telefon protokolü desteklenmiyor." is shown as "Protokol sürümü
// desteklenmiyor." A changed sentence has to change here as well, or its row no longer matches.
TEST_F(ProtocolText, EveryKnownMessageInBothLanguages) {
  struct Case {
    std::string_view incoming, tr, en;
  };
  const Case cases[] = {
      {"Mesaj okunamadı.", "Kontrol verisi geçersiz.", "Invalid control data."},
      {"Tanınmayan kontrol mesajı.", "Kontrol verisi geçersiz.", "Invalid control data."},
      {"Kontrol verisi geçersiz.", "Kontrol verisi geçersiz.", "Invalid control data."},
      {"Eşleşme tamamlandı.", "Eşleşme tamamlandı.", "Pairing completed."},
      {"Telefon kimliği eksik.", "Telefon kimliği eksik.", "The phone identity is missing."},
      {"Ses seviyesi geçersiz.", "Ses seviyesi geçersiz.", "Invalid volume level."},
      {"Eşleşme kaydedilemedi.", "Eşleşme kaydedilemedi.", "Could not save the pairing."},
      {"Bu telefon zaten eşleşmiş.", "Bu telefon zaten eşleşmiş.", "This phone is already paired."},
      {"Protokol sürümü desteklenmiyor.", "Protokol sürümü desteklenmiyor.", "This protocol version is not supported."},
      {"Telefon protokolü desteklenmiyor.", "Protokol sürümü desteklenmiyor.",
       "This protocol version is not supported."},
      {"Eşleşme telefondan iptal edildi.", "Eşleşme telefondan iptal edildi.", "Pairing was cancelled on the phone."},
      {"Eşleşme bilgisayarda reddedildi.", "Eşleşme bilgisayarda reddedildi.", "Pairing was declined on the computer."},
      {"Eşleşmeden kontrol gönderilemez.", "Eşleşmeden kontrol gönderilemez.", "Pair before sending controls."},
      {"Başka bir eşleşme onayı bekleniyor.", "Başka bir eşleşme onayı bekleniyor.",
       "Another pairing approval is pending."},
      {"Kayıtlı eşleşme bulunamadı. Yeniden eşleş.", "Kayıtlı eşleşme bulunamadı. Yeniden eşleş.",
       "Saved pairing not found. Pair again."},
      {"Telefon kimliği oturum sırasında değiştirilemez.", "Telefon kimliği oturum sırasında değiştirilemez.",
       "The phone identity cannot change during a session."},
      {"Bu bilgisayar başka bir telefon tarafından kullanılıyor.",
       "Bu bilgisayar başka bir telefon tarafından kullanılıyor.", "This computer is being used by another phone."},
      {"Eşleşme kodunun süresi doldu. Yeniden bağlanmayı deneyin.",
       "Eşleşme kodunun süresi doldu. Yeniden bağlanmayı deneyin.", "Pairing code expired. Try connecting again."},
      {"Önce Mac’te Halvo için Erişilebilirlik iznini açın, ardından cihazı yeniden seçin.",
       "Önce Mac’te Halvo için Erişilebilirlik iznini açın, ardından cihazı yeniden seçin.",
       "Enable Accessibility for Halvo on the Mac, then select the device again."},
      {"Halvo bu masaüstüne giriş gönderemiyor. Bilgisayarda Halvo'yu bir X11 oturumunda ya da GNOME, KDE Plasma veya "
       "sway gibi bir Wayland masaüstünde açın (gerekirse xdg-desktop-portal kurun), ardından cihazı yeniden seçin.",
       "Halvo bu masaüstüne giriş gönderemiyor. Bilgisayarda Halvo'yu bir X11 oturumunda ya da GNOME, KDE Plasma veya "
       "sway gibi bir Wayland masaüstünde açın (gerekirse xdg-desktop-portal kurun), ardından cihazı yeniden seçin.",
       "Halvo cannot send input to this desktop. Open Halvo in an X11 session or on a GNOME, KDE Plasma or sway "
       "Wayland desktop on the computer (installing xdg-desktop-portal if needed), then select the device again."},
      {"Bu bilgisayardaki Halvo'un güncellenmesi gerekiyor. Lütfen bilgisayarda Halvo'u açıp güncelleyin.",
       "Bu bilgisayardaki Halvo'un güncellenmesi gerekiyor. Lütfen bilgisayarda Halvo'u açıp güncelleyin.",
       "Halvo on this computer needs an update. Please open Halvo on the computer and update it."},
      {"Bu masaüstü her bağlantıda izin istiyor: telefonla kontrol için bilgisayarda açılan uzaktan denetim isteğini "
       "onaylayın.",
       "Bu masaüstü her bağlantıda izin istiyor: telefonla kontrol için bilgisayarda açılan uzaktan denetim isteğini "
       "onaylayın.",
       "This desktop asks for permission at every connection: approve the remote control request on the computer to "
       "control it from the phone."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.incoming);
    // The same message is looked up under both languages in turn, so the language has to be read
    // at each call and not remembered from the first.
    choose(kTurkish);
    EXPECT_EQ(protocol_text(c.incoming), c.tr);
    choose(kEnglish);
    EXPECT_EQ(protocol_text(c.incoming), c.en);
  }
}

// A message is translated only when it equals a known one byte for byte, so one extra space, a
// lower-case first letter or another apostrophe is enough to miss. A miss returns the input as it
// came, which means that an unknown Turkish message stays Turkish even for an English user.
// English sentences are not keys: "Pairing completed." is left alone under kTurkish.
TEST_F(ProtocolText, UnknownOrAlteredMessagesAreUnchanged) {
  const std::string_view inputs[] = {
      "Bilinmeyen bir mesaj.",
      "Eşleşme tamamlandı. ",  // trailing space
      "eşleşme tamamlandı.",
      "Pairing completed.",
      "Önce Mac'te Halvo için Erişilebilirlik iznini açın, ardından cihazı yeniden seçin.",  // plain apostrophe
      "",
  };
  for (const std::uint8_t language : {kTurkish, kEnglish}) {
    choose(language);
    for (const std::string_view input : inputs) {
      SCOPED_TRACE(testing::Message() << int(language) << " / " << input);
      EXPECT_EQ(protocol_text(input), input);
    }
  }
}

using StartupError = LanguageTest;

// Gives each I/O row the same text and a different errno value, so the number alone must decide.
// EADDRINUSE leads to the port sentence and ENOSPC to the general one, although both errors read
// alike.
core::Error io(int errno_value) { return core::Error::from_errno(errno_value, "dinleyici açılamadı"); }

// The rules are tried in a fixed order, and each looks through the wrapped errors, not just the
// outermost. In "identity key before keychain" the outer kind is Keychain and the inner one
// MissingPrivateKey, yet the key sentence is expected. Taking the outermost kind first would give
// the storage sentence and lose the news that the identity was kept.
TEST_F(StartupError, FirstMatchingRuleInEachLanguage) {
  using core::Error;
  using core::ErrorKind;
  struct Case {
    const char* name;
    Error error;
    std::string_view tr, en;
  };
  // The expected sentences are the macOS wording, named once because several rows share them.
  constexpr std::string_view kKeyTr =
      "Halvo güvenlik anahtarına erişemedi. Mevcut eşleşmelerinizi korumak için kimlik değiştirilmedi. Anahtar "
      "Zinciri veya kimlik bilgisi erişimini kontrol edip yeniden deneyin.";
  constexpr std::string_view kKeyEn =
      "Halvo could not access its security key. Its identity was not changed, to preserve your existing "
      "pairings. Check Keychain or credential access and try again.";
  constexpr std::string_view kStoreTr =
      "Halvo güvenli depolamaya erişemedi. Uygulamanın Anahtar Zinciri veya kimlik bilgisi erişimini kontrol "
      "edip yeniden deneyin.";
  constexpr std::string_view kStoreEn =
      "Halvo could not access secure storage. Check its Keychain or credential access and try again.";
  constexpr std::string_view kPortTr =
      "Halvo bağlantı noktası kullanımda. Diğer Halvo kopyasını kapatıp yeniden deneyin.";
  constexpr std::string_view kPortEn = "Halvo’s network port is in use. Close any other copy of Halvo and try again.";
  // EACCES and EPERM both lead to this pair, so the user sees no difference between the two errno
  // values.
  constexpr std::string_view kDeniedTr =
      "Halvo için erişim izni verilmedi. Uygulama ve klasör izinlerini kontrol edip yeniden deneyin.";
  constexpr std::string_view kDeniedEn = "Access was denied for Halvo. Check app and folder permissions and try again.";
  // This is the fallback when no rule matches, as for ENOSPC or a plain ErrorKind::Other. The
  // underlying error text does not appear in it.
  constexpr std::string_view kOtherTr =
      "Halvo başlatılamadı. Uygulamayı yeniden açın; sorun sürerse destekle iletişime geçin.";
  constexpr std::string_view kOtherEn =
      "Halvo could not start. Reopen the app; if the problem continues, contact support.";

  // Wrapping adds context without hiding the cause: EADDRINUSE under one wrap still gives the port
  // sentence, and InconsistentIdentity under two wraps still gives the key sentence.
  const Case cases[] = {
      {"missing key", Error(ErrorKind::MissingPrivateKey, "anahtar yok"), kKeyTr, kKeyEn},
      {"inconsistent identity wrapped twice",
       Error(ErrorKind::InconsistentIdentity, "uyuşmuyor").wrap("kimlik açılamadı").wrap("başlatma"), kKeyTr, kKeyEn},
      {"keychain", Error(ErrorKind::Keychain, "anahtar zinciri"), kStoreTr, kStoreEn},
      {"identity key before keychain",
       Error(ErrorKind::MissingPrivateKey, "anahtar yok").wrap(ErrorKind::Keychain, "anahtar zinciri"), kKeyTr, kKeyEn},
      {"address in use, wrapped", io(EADDRINUSE).wrap("bağlantı noktası"), kPortTr, kPortEn},
      {"access denied", io(EACCES), kDeniedTr, kDeniedEn},
      {"operation not permitted, wrapped", io(EPERM).wrap("klasör"), kDeniedTr, kDeniedEn},
      {"other I/O", io(ENOSPC), kOtherTr, kOtherEn},
      {"plain", Error(ErrorKind::Other, "bir şey oldu"), kOtherTr, kOtherEn},
      // The already-running sentence counts only as the outermost text.
      {"already running inside context",
       Error(ErrorKind::AlreadyRunning, "Halvo zaten çalışıyor.").wrap("kilit alınamadı"), kOtherTr, kOtherEn},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    choose(kTurkish);
    // The platform is passed by name, so the Keychain wording is expected even when the tests run
    // on Linux.
    EXPECT_EQ(startup_error(c.error, core::OperatingSystem::Macos), c.tr);
    choose(kEnglish);
    EXPECT_EQ(startup_error(c.error, core::OperatingSystem::Macos), c.en);
  }
}

// The sentences about the credential store send a Linux user to the desktop's keyring; the rest are
// the same on both platforms.
TEST_F(StartupError, OnLinuxTheCredentialSentencesNameTheKeyring) {
  using core::Error;
  using core::ErrorKind;
  struct Case {
    const char* name;
    Error error;
    std::string_view tr, en;
  };
  // The English sentences have a typographic apostrophe, written as an escape, and the Turkish
  // ones a plain one. The comparison is exact, so swapping one for the other fails the row.
  const Case cases[] = {
      {"missing key", Error(ErrorKind::MissingPrivateKey, "anahtar yok"),
       "Halvo güvenlik anahtarına erişemedi. Mevcut eşleşmelerinizi korumak için kimlik değiştirilmedi. "
       "Masaüstünüzün anahtarlığının açık olduğunu ve Halvo'nun ona erişebildiğini kontrol edip yeniden deneyin.",
       "Halvo could not access its security key. Its identity was not changed, to preserve your existing "
       "pairings. Check that your desktop\u2019s keyring is unlocked and that Halvo can reach it, then try again."},
      {"keychain", Error(ErrorKind::Keychain, "anahtarlık"),
       "Halvo güvenli depolamaya erişemedi. Masaüstünüzün anahtarlığının açık olduğunu ve Halvo'nun ona "
       "erişebildiğini kontrol edip yeniden deneyin.",
       "Halvo could not access secure storage. Check that your desktop\u2019s keyring is unlocked and that Halvo "
       "can reach it, then try again."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    choose(kTurkish);
    EXPECT_EQ(startup_error(c.error, core::OperatingSystem::Linux), c.tr);
    choose(kEnglish);
    EXPECT_EQ(startup_error(c.error, core::OperatingSystem::Linux), c.en);
    // The short form has to agree with the build's own platform, whichever that is, so this line
    // makes sense on both systems without a condition.
    EXPECT_EQ(startup_error(c.error), startup_error(c.error, core::kPlatform));
  }
  choose(kEnglish);
  // The port sentence mentions no credential store, so it serves as the example of a text that
  // both platforms share.
  const Error port = core::Error::from_errno(EADDRINUSE, "dinleyici açılamadı");
  EXPECT_EQ(startup_error(port, core::OperatingSystem::Linux), startup_error(port, core::OperatingSystem::Macos));
}

// The sentence is recognized only in the language in force at the moment of the call. An error
// created under one language and shown under the other therefore loses its meaning and falls back
// to the general sentence.
TEST_F(StartupError, AlreadyRunningSentenceOfTheCurrentLanguage) {
  using core::Error;
  using core::ErrorKind;
  const Error turkish(ErrorKind::AlreadyRunning, "Halvo zaten çalışıyor.");
  const Error english(ErrorKind::AlreadyRunning, "Halvo is already running.");
  // The text alone decides, before any kind: even a keychain error with this text reads as running.
  const Error keychain(ErrorKind::Keychain, "Halvo is already running.");

  choose(kTurkish);
  EXPECT_EQ(startup_error(turkish), "Halvo zaten çalışıyor.");
  // The kind is AlreadyRunning here too, but no rule looks at that kind, so the English text under
  // kTurkish ends at the fallback.
  EXPECT_EQ(startup_error(english),
            "Halvo başlatılamadı. Uygulamayı yeniden açın; sorun sürerse destekle iletişime geçin.");
  choose(kEnglish);
  EXPECT_EQ(startup_error(english), "Halvo is already running.");
  // By its kind alone this error would get the secure storage sentence; the text check comes first
  // and returns the running sentence.
  EXPECT_EQ(startup_error(keychain), "Halvo is already running.");
  EXPECT_EQ(startup_error(turkish),
            "Halvo could not start. Reopen the app; if the problem continues, contact support.");
}

}  // namespace
}  // namespace halvo::l10n
