/*
 * Checks how settings are read from and written to settings.json in a given directory. Parsing is
 * all or nothing: one bad value rejects the whole text, and load then returns the defaults. Saving
 * is checked for its exact text, for values that survive a load, and for leaving no stray files
 * when it fails. The file tests each work in their own temporary directory, while the pure parsing
 * tests need none.
 */
#include "agent/settings/settings.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "support/files.h"

namespace halvo::settings {
namespace {

namespace fs = std::filesystem;

// Gives each test an empty directory of its own, so the tests that count directory entries see
// only what they created.
class SettingsFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X characters in place, so it needs a writable string, and the real
    // path is known only after the call.
    std::string pattern = (fs::temp_directory_path() / "halvo-settings-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The stream is a temporary that closes at the end of the statement, so the text is on disk
  // before the test calls load.
  void write(const std::string& text) const { std::ofstream(dir_ / "settings.json", std::ios::binary) << text; }
  std::string read() const { return testing::read_text(dir_ / "settings.json"); }

  fs::path dir_;
};

using SettingsLoad = SettingsFiles;

TEST_F(SettingsLoad, MissingFileGivesDefaults) {
  // Here even the directory is missing, which counts as a first start and not as an error.
  const Settings s = Settings::load(dir_ / "absent");
  EXPECT_EQ(s, Settings{});
  EXPECT_EQ(s.port, 47621);
  EXPECT_EQ(s.pointer_sensitivity, 1.0f);
  EXPECT_TRUE(s.auto_update);
  EXPECT_EQ(s.theme, Theme::System);
  EXPECT_FALSE(s.language);
}

TEST_F(SettingsLoad, FiveRequiredKeysAreEnough) {
  write(R"({"pointer_sensitivity": 2.5, "pointer_acceleration": true, "scroll_sensitivity": 1,
            "launch_on_login": true, "port": 5000})");
  // Starts from the defaults, so the comparison also proves that the six keys absent from the file
  // kept their default values.
  Settings expected;
  expected.pointer_sensitivity = 2.5f;
  expected.pointer_acceleration = true;
  expected.scroll_sensitivity = 1.0f;
  expected.launch_on_login = true;
  expected.port = 5000;
  EXPECT_EQ(Settings::load(dir_), expected);
}

TEST_F(SettingsLoad, ArrayOfElevenValuesInFieldOrder) {
  // Values are matched by position, in the order in which to_json writes its keys, with the port
  // last.
  write(R"([0.5, true, 2, false, "en", "dark", true, true, true, false, 1234])");
  const Settings s = Settings::load(dir_);
  EXPECT_EQ(s.pointer_sensitivity, 0.5f);
  EXPECT_TRUE(s.pointer_acceleration);
  EXPECT_EQ(s.scroll_sensitivity, 2.0f);
  EXPECT_FALSE(s.launch_on_login);
  EXPECT_EQ(s.language, "en");
  EXPECT_EQ(s.theme, Theme::Dark);
  EXPECT_TRUE(s.launch_asked);
  EXPECT_TRUE(s.accessibility_prompt_asked);
  EXPECT_TRUE(s.keychain_notice_seen);
  EXPECT_FALSE(s.auto_update);
  EXPECT_EQ(s.port, 1234);
}

TEST_F(SettingsLoad, KeepsAnyLanguageString) {
  write(R"({"pointer_sensitivity": 1.0, "pointer_acceleration": false, "scroll_sensitivity": 1.0,
            "launch_on_login": false, "language": "de", "theme": "light", "port": 47621})");
  const Settings s = Settings::load(dir_);
  // The language is kept as given and not checked against a list, unlike the theme, where an
  // unknown text rejects the whole input.
  EXPECT_EQ(s.language, "de");
  EXPECT_EQ(s.theme, Theme::Light);
}

TEST(SettingsParse, UnusableTextGivesNothing) {
  // Holds four of the five required keys. Rows built on it add a valid port and one fault, so the
  // fault is the only possible cause of the rejection.
  const std::string required = R"("pointer_sensitivity": 1.0, "pointer_acceleration": false,
      "scroll_sensitivity": 1.0, "launch_on_login": false)";
  struct Case {
    const char* name;
    std::string text;
  };
  // Some limits behind the rows: 65536 is one above the largest 16-bit port, 80.0 is refused
  // because a port must be written as an integer, and 1e39 exceeds the largest float, about
  // 3.4e38. Duplicates are refused even for keys that are otherwise ignored, and an array must
  // have exactly eleven values.
  const Case cases[] = {
      {"no port", "{" + required + "}"},
      {"theme with a capital", "{" + required + R"(, "port": 1, "theme": "Dark"})"},
      {"theme not a string", "{" + required + R"(, "port": 1, "theme": 1})"},
      {"duplicated member", "{" + required + R"(, "port": 1, "port": 2})"},
      {"duplicated unknown member", "{" + required + R"(, "port": 1, "x": 1, "x": 2})"},
      {"port too large", "{" + required + R"(, "port": 65536})"},
      {"negative port", "{" + required + R"(, "port": -1})"},
      {"port with a fraction", "{" + required + R"(, "port": 80.0})"},
      {"port as a string", "{" + required + R"(, "port": "80"})"},
      {"bool as a number", R"({"pointer_sensitivity": 1.0, "pointer_acceleration": 0, "scroll_sensitivity": 1.0,
            "launch_on_login": false, "port": 1})"},
      {"float as a string", R"({"pointer_sensitivity": "1.0", "pointer_acceleration": false,
            "scroll_sensitivity": 1.0, "launch_on_login": false, "port": 1})"},
      {"float beyond 32 bits", R"({"pointer_sensitivity": 1e39, "pointer_acceleration": false,
            "scroll_sensitivity": 1.0, "launch_on_login": false, "port": 1})"},
      {"optional flag null", "{" + required + R"(, "port": 1, "auto_update": null})"},
      {"language a number", "{" + required + R"(, "port": 1, "language": 1})"},
      {"array of ten", R"([1.0, false, 1.0, false, null, "system", false, false, false, 47621])"},
      {"array of twelve", R"([1.0, false, 1.0, false, null, "system", false, false, false, true, 47621, 1])"},
      {"array in the wrong order", R"([false, 1.0, 1.0, false, null, "system", false, false, false, true, 47621])"},
      {"not JSON", "{"},
      {"trailing text", "{" + required + R"(, "port": 1} x)"},
      {"a string", R"("settings")"},
      {"empty", ""},
  };
  for (const Case& c : cases) {
    // Names the row in a failure message, since the assertion alone would not tell which text was
    // accepted.
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(Settings::parse(c.text));
  }
}

TEST(SettingsParse, AcceptsTheLimitsOfEachType) {
  // Unknown keys are skipped with all they contain, a whole number is valid for a float, a
  // negative sensitivity is not refused, and null means no language.
  const auto parsed = Settings::parse(R"({"unknown": {"nested": [1, 2]}, "pointer_sensitivity": 3,
      "pointer_acceleration": false, "scroll_sensitivity": -0.25, "launch_on_login": false,
      "language": null, "port": 65535})");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->pointer_sensitivity, 3.0f);
  EXPECT_EQ(parsed->scroll_sensitivity, -0.25f);
  EXPECT_FALSE(parsed->language);
  EXPECT_EQ(parsed->port, 65535);
  // Port 0, the lower limit, is accepted too.
  ASSERT_TRUE(Settings::parse(R"([1.0, false, 1.0, false, null, "system", false, false, false, true, 0])"));
}

TEST_F(SettingsLoad, BadFileGivesDefaultsAndStaysOnDisk) {
  // Only the port is missing. The four valid values are dropped with the rest, so load never mixes
  // file values with defaults after a failed parse.
  const std::string text = R"({"pointer_sensitivity": 2.0, "pointer_acceleration": true,
      "scroll_sensitivity": 2.0, "launch_on_login": true})";
  write(text);
  EXPECT_EQ(Settings::load(dir_), Settings{});
  // Load must not overwrite a file it cannot use, so the user's text is still there to be
  // repaired.
  EXPECT_EQ(read(), text);
}

using SettingsSave = SettingsFiles;

TEST_F(SettingsSave, WritesTheExactText) {
  // The text ends at the closing brace, without a newline.
  EXPECT_EQ(Settings{}.to_json(),
            "{\n"
            "  \"pointer_sensitivity\": 1.0,\n"
            "  \"pointer_acceleration\": false,\n"
            "  \"scroll_sensitivity\": 1.0,\n"
            "  \"launch_on_login\": false,\n"
            "  \"language\": null,\n"
            "  \"theme\": \"system\",\n"
            "  \"launch_asked\": false,\n"
            "  \"accessibility_prompt_asked\": false,\n"
            "  \"keychain_notice_seen\": false,\n"
            "  \"auto_update\": true,\n"
            "  \"port\": 47621\n"
            "}");

  Settings s;
  // 1.1 and 0.3 have no exact float form. They must be written as the short text that reads back
  // to the same float; widened to double, 1.1f would print as 1.10000002384 and so on.
  s.pointer_sensitivity = 1.1f;
  s.pointer_acceleration = true;
  s.scroll_sensitivity = 0.3f;
  s.language = "tr";
  s.theme = Theme::Dark;
  s.keychain_notice_seen = true;
  s.port = 8080;
  ASSERT_TRUE(s.save(dir_));
  EXPECT_EQ(read(),
            "{\n"
            "  \"pointer_sensitivity\": 1.1,\n"
            "  \"pointer_acceleration\": true,\n"
            "  \"scroll_sensitivity\": 0.3,\n"
            "  \"launch_on_login\": false,\n"
            "  \"language\": \"tr\",\n"
            "  \"theme\": \"dark\",\n"
            "  \"launch_asked\": false,\n"
            "  \"accessibility_prompt_asked\": false,\n"
            "  \"keychain_notice_seen\": true,\n"
            "  \"auto_update\": true,\n"
            "  \"port\": 8080\n"
            "}");
}

TEST_F(SettingsSave, RoundTrips) {
  Settings s;
  s.pointer_sensitivity = 1.1f;
  s.scroll_sensitivity = 0.1f;
  s.launch_on_login = true;
  s.language = "de";
  s.theme = Theme::Light;
  s.launch_asked = true;
  s.accessibility_prompt_asked = true;
  s.auto_update = false;
  s.port = 1;
  ASSERT_TRUE(s.save(dir_));
  // Exact equality holds only if the written decimals give back the same float bits, which 1.1 and
  // 0.1 put to the test.
  EXPECT_EQ(Settings::load(dir_), s);
}

TEST_F(SettingsSave, DropsUnknownKeys) {
  write(R"({"pointer_sensitivity": 1.5, "pointer_acceleration": false, "scroll_sensitivity": 1.0,
            "launch_on_login": false, "port": 47621, "old_field": [1, 2], "tray": true})");
  const Settings s = Settings::load(dir_);
  EXPECT_EQ(s.pointer_sensitivity, 1.5f);
  // Settings has no place for unknown keys, so loading and saving removes them from the file for
  // good.
  ASSERT_TRUE(s.save(dir_));
  EXPECT_EQ(read().find("old_field"), std::string::npos);
  EXPECT_EQ(read().find("tray"), std::string::npos);
  EXPECT_EQ(Settings::load(dir_), s);
}

TEST_F(SettingsSave, CreatesMissingDirectories) {
  const fs::path nested = dir_ / "a" / "b" / "c";
  // Save has to create all three directory levels before it can write the file.
  ASSERT_TRUE(Settings{}.save(nested));
  EXPECT_EQ(Settings::load(nested), Settings{});
  EXPECT_TRUE(fs::is_regular_file(nested / "settings.json"));
}

TEST_F(SettingsSave, FailureLeavesNothingBehind) {
  // The directory path names a regular file, so nothing can be created under it.
  const fs::path blocked = dir_ / "blocked";
  std::ofstream(blocked) << "not a directory";
  const auto result = Settings{}.save(blocked);
  ASSERT_FALSE(result);
  EXPECT_FALSE(result.error().full_text().empty());
  // The one entry is the blocking file itself, so the failed save added nothing next to it.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
  EXPECT_TRUE(fs::is_regular_file(blocked));
}

TEST_F(SettingsSave, FailedReplaceLeavesNoTemporaryFile) {
  // settings.json is a directory here, so the final rename fails after the text was written.
  fs::create_directories(dir_ / "settings.json" / "inside");
  ASSERT_FALSE(Settings{}.save(dir_));
  // Only the settings.json directory may remain; a temporary file left beside it would make the
  // count 2.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
  EXPECT_TRUE(fs::is_directory(dir_ / "settings.json" / "inside"));
}

}  // namespace
}  // namespace halvo::settings
