/*
 * Checks the updater's saved record as JSON text and as a file, along with the paths and modes of
 * the files kept near it. Text goes out through saved_json and comes back through parse_saved,
 * which refuses an invalid record as a whole. load_saved sits on top and turns a missing or
 * refused file into the defaults, so its callers always get a usable record.
 */
#include "agent/updater/saved.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/files.h"
#include "support/temp_dir.h"

namespace halvo::updater {
namespace {

// Every member differs from its default, so one that is lost on the way out or back makes the
// comparison fail.
Saved full_record() {
  Saved s;
  s.feed_platform = "linux-x86_64";
  // The largest unsigned 64-bit value; a reader that went through a double would not return it
  // exactly.
  s.highest_sequence = 18'446'744'073'709'551'615u;
  s.last_check = 1'800'000'000;
  s.attempt_version = "2.0.0";
  s.failures = 2;
  s.retry_at = 1'800'003'600;
  s.last_failure = Failure::MoveToApplications;
  s.pending = Pending{"2.0.0", "/opt/Halvo.app", true};
  s.prompt_after = 7;
  s.window_prompted_at = 8;
  s.just_updated = "1.9.0";
  s.confirmation_version = "2.0.0";
  return s;
}

TEST(Saved, WritesEveryMemberInItsOrder) {
  // Compares the whole text, so a renamed, moved or dropped member fails here.
  EXPECT_EQ(saved_json(Saved{}),
            "{\n"
            "  \"feed_platform\": null,\n"
            "  \"highest_sequence\": 0,\n"
            "  \"last_check\": 0,\n"
            "  \"attempt_version\": null,\n"
            "  \"failures\": 0,\n"
            "  \"retry_at\": 0,\n"
            "  \"last_failure\": null,\n"
            "  \"pending\": null,\n"
            "  \"prompt_after\": 0,\n"
            "  \"window_prompted_at\": 0,\n"
            "  \"just_updated\": null,\n"
            "  \"confirmation_version\": null\n"
            "}");
  const std::string text = saved_json(full_record());
  EXPECT_NE(text.find("\"last_failure\": \"move-to-applications\""), std::string::npos);
  EXPECT_NE(text.find("\"pending\": {\n    \"version\": \"2.0.0\",\n    \"app\": \"/opt/Halvo.app\",\n"
                      "    \"open_window\": true\n  }"),
            std::string::npos);
  EXPECT_EQ(parse_saved(text), full_record());
}

TEST(Saved, ReadsMissingMembersAsDefaultsAndIgnoresUnknownOnes) {
  // A null pending update reads the same as a missing one.
  auto s = parse_saved(R"({"last_check": 12, "colour": "blue", "pending": null})");
  ASSERT_TRUE(s);
  Saved expected;
  expected.last_check = 12;
  EXPECT_EQ(*s, expected);
}

TEST(Saved, RefusesWhatIsNotAValidRecord) {
  const char* texts[] = {
      R"({"last_check": 1, "last_check": 2})",
      R"({"failures": -1})",
      R"({"failures": 4294967296})",
      R"({"last_check": "1"})",
      R"({"last_failure": "meteor"})",
      R"({"pending": {"version": "2.0.0", "app": "/a"}})",
      R"({"pending": {"version": "2.0.0", "app": "/a", "open_window": 1}})",
      R"({"just_updated": 3})",
      R"([])",
      "{",
  };
  // 4294967296 is 2 to the power 32, one more than an unsigned 32-bit count can hold. A pending
  // update without open_window is refused, although members missing at the top level take their
  // defaults.
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse_saved(text));
  }
}

TEST(Saved, AnUnreadableFileGivesTheDefaults) {
  testing::TempDir dir;
  // There is no file yet; the next step writes one whose count is text. Both give the same
  // defaults.
  EXPECT_EQ(load_saved(dir.path()), Saved{});
  ASSERT_TRUE(core::write_atomic(dir.path() / "state.json", R"({"failures": "x"})"));
  EXPECT_EQ(load_saved(dir.path()), Saved{});
  ASSERT_TRUE(save(dir.path(), full_record()));
  EXPECT_EQ(load_saved(dir.path()), full_record());
}

TEST(Saved, NewDirectoriesAndFilesArePrivate) {
  testing::TempDir dir;
  const auto updates = dir.path() / "data" / "updates";
  // This umask would let through 0755 directories and 0644 files, so the private modes below must
  // come from the write itself.
  const mode_t old = ::umask(022);
  // Neither "data" nor "updates" exists yet, so the write has to create both, and both are
  // checked.
  ASSERT_TRUE(write_atomic(updates / "health.json", "1.2.3"));
  ::umask(old);
  struct stat st {};
  ASSERT_EQ(::stat(updates.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((dir.path() / "data").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((updates / "health.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(*core::read_file(updates / "health.json"), "1.2.3");
}

TEST(Saved, ArtifactsAreNamedAfterTheirUrl) {
  update::Artifact artifact{"https://u.example/updates/desktop/linux-x86_64/2.0.0/Halvo-2.0.0.zip", 1, ""};
  // Only the last part of the URL is used for the name.
  EXPECT_EQ(artifact_path("/d", artifact), "/d/download/Halvo-2.0.0.zip");
  // The extension is replaced, not added to: Halvo-2.0.0.zip becomes Halvo-2.0.0.part, and the
  // dots in the version stay.
  EXPECT_EQ(partial_path(artifact_path("/d", artifact)), "/d/download/Halvo-2.0.0.part");
}

}  // namespace
}  // namespace halvo::updater
