/*
 * Tests the notice that tells the user why a key is stored: how explain_keychain maps the chosen
 * button to a result, when it skips the dialog, and its exact wording. RecordingDialogs replaces
 * the real dialogs; it is given answers beforehand and keeps what was shown for inspection
 * afterwards. The language is switched at run time but the platform's wording is fixed at build
 * time, so one build checks only its own pair of texts.
 */
#include "agent/trust/keychain_notice.h"

#include <gtest/gtest.h>

#include "agent/l10n/l10n.h"
#include "fakes/recording_dialogs.h"

namespace halvo::trust {
namespace {

using fakes::RecordingDialogs;

class ExplainKeychainTest : public ::testing::Test {
 protected:
  // The language is state shared by the whole process. Resetting it here, which also happens after
  // a failed assertion, keeps one test's choice from reaching the next.
  void TearDown() override { l10n::set_language(std::nullopt); }
};

TEST_F(ExplainKeychainTest, AnswersByTheButtonChosen) {
  struct Case {
    // Index of the pressed button: 0 is the first one, which continues, and 1 is the second, which
    // quits. A negative value means no button was chosen and counts as declining.
    int answer;
    KeychainNotice expected;
  } cases[] = {
      {0, KeychainNotice::Acknowledged},
      {1, KeychainNotice::Declined},
      {-1, KeychainNotice::Declined},  // closed otherwise
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    RecordingDialogs dialogs;
    dialogs.answers.push_back(c.answer);
    EXPECT_EQ(explain_keychain(dialogs), c.expected);
    EXPECT_EQ(dialogs.shown.size(), 1u);
  }
}

TEST_F(ExplainKeychainTest, WithoutADisplayTheNoticeIsSkippedAndNothingIsAsked) {
  RecordingDialogs dialogs(false);
  // This answer would produce Acknowledged if a dialog were opened. That it is still queued after
  // the call shows that none took it.
  dialogs.answers.push_back(0);
  EXPECT_EQ(explain_keychain(dialogs), KeychainNotice::Skipped);
  EXPECT_EQ(dialogs.answers.size(), 1u);
}

// The build's own notice: a Linux desktop keeps the key in its keyring, not in a Mac's Keychain.
TEST_F(ExplainKeychainTest, TextsInBothLanguages) {
  struct Case {
    const char* language;
    const char* title;
    // The order matters as much as the wording, because answers are button indexes: swapping the
    // two would turn continuing into declining.
    std::vector<std::string> buttons;
    const char* text;
  } cases[] = {
#if defined(__APPLE__)
    {"tr",
     "Halvo neden Anahtar Zinciri kullanır?",
     {"Devam Et", "Çıkış"},
     "Halvo, telefonunuzla bu Mac arasındaki bağlantıyı şifrelemek ve sonraki bağlantılarda bu Mac\u2019i tanımak "
     "için kendine ait bir güvenlik anahtarı oluşturur. Bu anahtar macOS Anahtar Zinciri\u2019nde saklanır.\n\n"
     "Halvo yalnızca kendi anahtarını okur; Apple hesabınızın veya diğer uygulamaların parolalarını istemez. "
     "macOS bir onay sorarsa parola yalnızca macOS\u2019un kendi penceresine girilir."},
    {"en",
     "Why does Halvo use Keychain?",
     {"Continue", "Quit"},
     "Halvo creates its own security key to encrypt the connection between your phone and this Mac and "
     "recognize this Mac on later connections. The key is stored in macOS Keychain.\n\n"
     "Halvo reads only its own key; it does not request your Apple Account or other apps\u2019 passwords. "
     "If macOS asks for approval, enter your password only in the macOS dialog."},
#else
    {"tr",
     "Halvo neden anahtarlığı kullanır?",
     {"Devam Et", "Çıkış"},
     "Halvo, telefonunuzla bu bilgisayar arasındaki bağlantıyı şifrelemek ve sonraki bağlantılarda bu "
     "bilgisayarı tanımak için kendine ait bir güvenlik anahtarı oluşturur. Bu anahtar masaüstünüzün "
     "anahtarlığında (GNOME Anahtarlık, KWallet veya KeePassXC gibi bir Secret Service) saklanır.\n\n"
     "Halvo yalnızca kendi anahtarını okur; hesaplarınızın veya diğer uygulamaların parolalarını istemez. "
     "Anahtarlık kilitliyse masaüstünüz onu açmak için parola sorabilir; parola yalnızca masaüstünüzün "
     "kendi penceresine girilir."},
    {"en",
     "Why does Halvo use the keyring?",
     {"Continue", "Quit"},
     "Halvo creates its own security key to encrypt the connection between your phone and this computer "
     "and recognize this computer on later connections. The key is stored in your desktop\u2019s keyring "
     "(a Secret Service such as GNOME Keyring, KWallet or KeePassXC).\n\n"
     "Halvo reads only its own key; it does not request your account or other apps\u2019 passwords. If "
     "the keyring is locked, your desktop may ask for its password; enter it only in your desktop\u2019s "
     "own dialog."},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.language);
    // Must come before the call, since the texts are chosen by the language in force when the
    // notice is shown.
    l10n::set_language(c.language);
    // No answer is queued, and the result is ignored; only the recorded dialog matters here.
    RecordingDialogs dialogs;
    (void)explain_keychain(dialogs);
    // Stops the test if nothing was recorded, because the lines below read the first element.
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].title, c.title);
    EXPECT_EQ(dialogs.shown[0].buttons, c.buttons);
    EXPECT_EQ(dialogs.shown[0].text, c.text);
  }
}

}  // namespace
}  // namespace halvo::trust
