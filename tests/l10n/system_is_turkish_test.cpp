// The system's answer is cached for the life of a process, so each case runs in a child process of its
// own, with a stand-in preference command first on an otherwise empty search path.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "agent/l10n/l10n.h"

namespace halvo::l10n {
namespace {

namespace fs = std::filesystem;

class SystemIsTurkish : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "halvo-l10n-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A `defaults` that notes it ran, prints `output` and exits with `status`.
  void fake_defaults(const std::string& output, int status) const {
    const fs::path script = dir_ / "defaults";
    std::ofstream(script) << "#!/bin/sh\n: > '" << marker().string() << "'\nprintf '%s' '" << output << "'\nexit "
                          << status << "\n";
    fs::permissions(script, fs::perms::owner_all);
  }
  fs::path marker() const { return dir_ / "ran"; }

  // Only for the child: the environment the system's answer is read from.
  void child_environment(const char* halvo_language, const char* lc_all, const char* lang) const {
    setenv("PATH", dir_.c_str(), 1);
    for (const auto& [name, value] :
         {std::pair{"HALVO_LANGUAGE", halvo_language}, {"LC_ALL", lc_all}, {"LANG", lang}}) {
      if (value) setenv(name, value, 1);
      else unsetenv(name);
    }
    unsetenv("LC_MESSAGES");
    LANGUAGE.store(kAutomatic);
  }

  fs::path dir_;
};

constexpr int kTurkishExit = 10, ENGLISH_EXIT = 11;
int exit_for_text() { return text("tr", "en") == "tr" ? kTurkishExit : ENGLISH_EXIT; }

TEST_F(SystemIsTurkish, PreferredLanguagesDecideOverTheLocale) {
  fake_defaults("(\n    \"tr-TR\",\n    \"en-US\"\n)\n", 0);
  // An ignored HALVO_LANGUAGE value leaves the decision to the system.
  EXPECT_EXIT((child_environment("tr-TR", nullptr, "en_US.UTF-8"), std::_Exit(exit_for_text())),
              testing::ExitedWithCode(kTurkishExit), "");
  fake_defaults("(\n    \"en-US\",\n    \"tr-TR\"\n)\n", 0);
  EXPECT_EXIT((child_environment("TR", nullptr, "tr_TR.UTF-8"), std::_Exit(exit_for_text())),
              testing::ExitedWithCode(ENGLISH_EXIT), "");
}

TEST_F(SystemIsTurkish, LocaleDecidesWhenTheCommandIsMissingOrFails) {
  // No `defaults` on the search path at all, as on any system but macOS.
  EXPECT_EXIT((child_environment(nullptr, "", "tr_TR.UTF-8"), std::_Exit(exit_for_text())),
              testing::ExitedWithCode(kTurkishExit), "");
  fake_defaults("(\n    \"tr-TR\"\n)\n", 1);
  EXPECT_EXIT((child_environment(nullptr, "en_US.UTF-8", "tr_TR.UTF-8"), std::_Exit(exit_for_text())),
              testing::ExitedWithCode(ENGLISH_EXIT), "");
}

TEST_F(SystemIsTurkish, ExplicitVariableRunsNoCommand) {
  fake_defaults("(\n    \"en-US\"\n)\n", 0);
  EXPECT_EXIT((child_environment("tr", nullptr, nullptr), std::_Exit(exit_for_text())),
              testing::ExitedWithCode(kTurkishExit), "");
  EXPECT_FALSE(fs::exists(marker()));
}

TEST_F(SystemIsTurkish, AnswerIsComputedOncePerProcess) {
  fake_defaults("(\n    \"tr-TR\"\n)\n", 0);
  const auto child = [this] {
    child_environment(nullptr, nullptr, nullptr);
    const bool first = system_is_turkish();
    fake_defaults("(\n    \"en-US\"\n)\n", 0);
    std::_Exit(first && system_is_turkish() ? kTurkishExit : ENGLISH_EXIT);
  };
  EXPECT_EXIT(child(), testing::ExitedWithCode(kTurkishExit), "");
}

}  // namespace
}  // namespace halvo::l10n
