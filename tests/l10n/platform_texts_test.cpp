/*
 * Checks the wording that depends on the operating system. The functions come in two forms, one
 * that takes a platform and one that uses the platform of the build, so the texts for macOS and
 * Linux can both be checked on one machine. Some results follow the current language and others do
 * not, and the tests that switch languages rely on the fixture to restore LANGUAGE. The refusal
 * text also passes through protocol_text, which ties the sentences here to the translation table
 * behind that function.
 */
#include "agent/l10n/platform_texts.h"

#include <cstdlib>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "agent/l10n/l10n.h"

namespace halvo::l10n {
namespace {

class PlatformTexts : public testing::Test {
 protected:
  void SetUp() override { saved_ = LANGUAGE.load(); }
  void TearDown() override { LANGUAGE.store(saved_); }
  // An explicit language is enough to settle the choice, so after this call the texts do not
  // depend on the system's preference.
  static void choose(std::uint8_t language) {
    LANGUAGE.store(language);
    unsetenv("HALVO_LANGUAGE");
  }

 private:
  std::uint8_t saved_ = kAutomatic;
};

// Looks for parts of words, with their case, so "Mac" would also be found in a word such as
// "Machine". The lower-case "macos" is there for identifiers like "halvo::announce::macos".
// Turkish and English names stand side by side because texts in both languages are passed in.
bool names_a_mac_place(std::string_view text) {
  for (const std::string_view word :
       {"Mac", "Apple", "Anahtar Zinciri", "Keychain", "Sistem Ayarları", "macos", "Bonjour"}) {
    if (text.find(word) != std::string_view::npos) return true;
  }
  return false;
}

// The short forms must give what the long forms give for kPlatform. A short form tied to one fixed
// platform would pass on that system and fail on the other.
TEST_F(PlatformTexts, TheBuildsPlatformChoosesTheTexts) {
#if defined(__APPLE__)
  EXPECT_EQ(kPlatform, OperatingSystem::Macos);
#else
  // Every build without __APPLE__ counts as Linux here; there is no third platform to fall back
  // to.
  EXPECT_EQ(kPlatform, OperatingSystem::Linux);
#endif
  EXPECT_EQ(accessibility_refusal(), accessibility_refusal(kPlatform));
  EXPECT_EQ(discovery_unavailable(), discovery_unavailable(kPlatform));
  // The notice is a structure with a title and a description, and the title stands for the whole
  // in this comparison.
  EXPECT_EQ(keychain_notice().title, keychain_notice(kPlatform).title);
  EXPECT_EQ(discovery_ready(), discovery_ready(kPlatform));
  EXPECT_EQ(discovery_log_target(), discovery_log_target(kPlatform));
  EXPECT_EQ(discovery_client(), discovery_client(kPlatform));
  EXPECT_EQ(identity_key_unavailable(), identity_key_unavailable(kPlatform));
  EXPECT_EQ(secure_storage_unavailable(), secure_storage_unavailable(kPlatform));
}

// No language is chosen first, because these words depend on the platform alone. The log target in
// particular has to stay stable, since a log filter would match it literally.
TEST_F(PlatformTexts, TheAnnouncementsWordsPerPlatform) {
  struct Case {
    OperatingSystem platform;
    std::string_view ready, target, client;
  } cases[] = {
      {OperatingSystem::Macos, "macOS Bonjour cihaz keşfi yayını hazır", "halvo::announce::macos", "Bonjour"},
      {OperatingSystem::Linux, "Avahi cihaz keşfi yayını hazır", "halvo::announce::linux", "DNS-SD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    EXPECT_EQ(discovery_ready(c.platform), c.ready);
    EXPECT_EQ(discovery_log_target(c.platform), c.target);
    EXPECT_EQ(discovery_client(c.platform), c.client);
  }
}

// accessibility_refusal gives the Turkish sentence, and protocol_text turns it into the reader's
// language. The sentence is therefore also a key: if it changed on one side only, the lookup would
// miss and an English user would be shown Turkish.
TEST_F(PlatformTexts, TheRefusalForThePhoneInBothLanguages) {
  struct Case {
    OperatingSystem platform;
    std::string_view tr, en;
  } cases[] = {
      {OperatingSystem::Macos, "Önce Mac’te Halvo için Erişilebilirlik iznini açın, ardından cihazı yeniden seçin.",
       "Enable Accessibility for Halvo on the Mac, then select the device again."},
      {OperatingSystem::Linux,
       "Halvo bu masaüstüne giriş gönderemiyor. Bilgisayarda Halvo'yu bir X11 oturumunda ya da GNOME, KDE Plasma veya "
       "sway gibi bir Wayland masaüstünde açın (gerekirse xdg-desktop-portal kurun), ardından cihazı yeniden seçin.",
       "Halvo cannot send input to this desktop. Open Halvo in an X11 session or on a GNOME, KDE Plasma or sway "
       "Wayland desktop on the computer (installing xdg-desktop-portal if needed), then select the device again."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.en);
    // The second row arrives here with English still chosen by the first, and the refusal must be
    // Turkish all the same.
    EXPECT_EQ(accessibility_refusal(c.platform), c.tr);
    choose(kTurkish);
    EXPECT_EQ(protocol_text(accessibility_refusal(c.platform)), c.tr);
    choose(kEnglish);
    EXPECT_EQ(protocol_text(accessibility_refusal(c.platform)), c.en);
  }
}

// Whole texts are compared, down to the apostrophes and the empty line between paragraphs, so any
// rewording has to be repeated here. The notice is fetched again after each choose because it
// follows the current language.
TEST_F(PlatformTexts, TheMacTextsStayAsTheyAre) {
  choose(kTurkish);
  EXPECT_EQ(keychain_notice(OperatingSystem::Macos).title, "Halvo neden Anahtar Zinciri kullanır?");
  EXPECT_EQ(
      keychain_notice(OperatingSystem::Macos).description,
      "Halvo, telefonunuzla bu Mac arasındaki bağlantıyı şifrelemek ve sonraki bağlantılarda bu Mac\u2019i tanımak "
      "için kendine ait bir güvenlik anahtarı oluşturur. Bu anahtar macOS Anahtar Zinciri\u2019nde saklanır.\n\n"
      "Halvo yalnızca kendi anahtarını okur; Apple hesabınızın veya diğer uygulamaların parolalarını istemez. "
      "macOS bir onay sorarsa parola yalnızca macOS\u2019un kendi penceresine girilir.");
  choose(kEnglish);
  EXPECT_EQ(keychain_notice(OperatingSystem::Macos).title, "Why does Halvo use Keychain?");
  EXPECT_EQ(keychain_notice(OperatingSystem::Macos).description,
            "Halvo creates its own security key to encrypt the connection between your phone and this Mac and "
            "recognize this Mac on later connections. The key is stored in macOS Keychain.\n\n"
            "Halvo reads only its own key; it does not request your Apple Account or other apps\u2019 passwords. "
            "If macOS asks for approval, enter your password only in the macOS dialog.");
  // English is in force at this point and the expected text is still Turkish: this one does not
  // follow the language.
  EXPECT_EQ(discovery_unavailable(OperatingSystem::Macos),
            "macOS cihaz keşfi kullanılamıyor; yeniden denenecek. Yerel Ağ iznini Sistem Ayarları > Gizlilik ve "
            "Güvenlik > Yerel Ağ bölümünden kontrol edin");
}

// Gathers the Linux texts under each language and searches them for macOS terms. A new text with a
// Linux variant is covered only once it is added to the array.
TEST_F(PlatformTexts, TheLinuxTextsSendNobodyToAMac) {
  for (const std::uint8_t language : {kTurkish, kEnglish}) {
    SCOPED_TRACE(int(language));
    choose(language);
    // Fetched after choose, since the language at the time of the call decides which notice comes
    // back.
    const KeychainNoticeText notice = keychain_notice(OperatingSystem::Linux);
    // Copying into std::string gives the views and the result of protocol_text one common type to
    // loop over.
    const std::string texts[] = {std::string(notice.title),
                                 std::string(notice.description),
                                 protocol_text(accessibility_refusal(OperatingSystem::Linux)),
                                 std::string(discovery_unavailable(OperatingSystem::Linux)),
                                 std::string(discovery_ready(OperatingSystem::Linux)),
                                 std::string(discovery_log_target(OperatingSystem::Linux)),
                                 std::string(discovery_client(OperatingSystem::Linux)),
                                 std::string(identity_key_unavailable(OperatingSystem::Linux)),
                                 std::string(secure_storage_unavailable(OperatingSystem::Linux))};
    for (const std::string& text : texts) {
      EXPECT_FALSE(names_a_mac_place(text)) << text;
    }
  }
  // Each language has its own notice.
  choose(kTurkish);
  // Only a view is kept across the language change, so the Turkish title's characters must stay in
  // place after English is chosen.
  const std::string_view tr = keychain_notice(OperatingSystem::Linux).title;
  choose(kEnglish);
  EXPECT_NE(keychain_notice(OperatingSystem::Linux).title, tr);
  EXPECT_EQ(keychain_notice(OperatingSystem::Linux).title, "Why does Halvo use the keyring?");
}

}  // namespace
}  // namespace halvo::l10n
