// PulseVolume against a real PulseAudio daemon of the test's own, whose default sink is a null sink.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <cmath>
#include <limits>
#include <string>

#include "input/linux/pulse_volume.h"
#include "support/temp_dir.h"

namespace halvo::input {
namespace {

// PulseAudio stores a level as an integer with 65536 for 100 %, so 0.3 becomes 19661 / 65536 =
// 0.3000031; one step of that scale covers the rounding both ways and the float conversion.
constexpr float kTolerance = 1.0f / 65536.0f;

int run(const std::string& command) { return std::system(command.c_str()); }

// The output of a shell command, or "" when it fails.
std::string output_of(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[512];
    while (fgets(buffer, sizeof(buffer), pipe) != nullptr) out += buffer;
    if (pclose(pipe) != 0) out.clear();
  }
  return out;
}

class PulseVolumeE2e : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new halvo::testing::TempDir();
    // The daemon and every client of this process (libpulse and pactl) meet in this directory.
    unsetenv("PULSE_SERVER");
    setenv("HOME", dir_->path().c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (dir_->path() / "run").c_str(), 1);
    started_ = run(script("start")) == 0;
  }
  static void TearDownTestSuite() {
    run(script("stop"));
    delete dir_;
    dir_ = nullptr;
  }
  static std::string script(const char* action) {
    return std::string(HALVO_PULSEAUDIO_SCRIPT) + " " + action + " '" + dir_->path().string() + "'";
  }

  void SetUp() override {
    ASSERT_TRUE(started_) << "the PulseAudio daemon did not start";
    ASSERT_EQ(run("pactl set-sink-mute @DEFAULT_SINK@ 0"), 0);
  }

  static inline halvo::testing::TempDir* dir_ = nullptr;
  static inline bool started_ = false;
  PulseVolume volume_;
};

TEST_F(PulseVolumeE2e, SetLevelReadsBack) {
  struct Case {
    float level;
    float expected;
  };
  const Case cases[] = {{0.3f, 0.3f}, {0.0f, 0.0f}, {1.0f, 1.0f}, {0.75f, 0.75f}, {1.5f, 1.0f}, {-0.2f, 0.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    EXPECT_TRUE(volume_.set_master_volume(c.level));
    const std::optional<float> read = volume_.master_volume();
    ASSERT_TRUE(read.has_value());
    EXPECT_NEAR(*read, c.expected, kTolerance);
  }
  // What the desktop's own tools show.
  ASSERT_TRUE(volume_.set_master_volume(0.3f));
  EXPECT_NE(output_of("pactl get-sink-volume halvo_null").find("/  30% /"), std::string::npos);
}

TEST_F(PulseVolumeE2e, MutedSinkReportsZero) {
  ASSERT_TRUE(volume_.set_master_volume(0.6f));
  ASSERT_EQ(run("pactl set-sink-mute @DEFAULT_SINK@ 1"), 0);
  EXPECT_EQ(volume_.master_volume(), 0.0f);
}

TEST_F(PulseVolumeE2e, SettingALevelUnmutes) {
  ASSERT_EQ(run("pactl set-sink-mute @DEFAULT_SINK@ 1"), 0);
  ASSERT_TRUE(volume_.set_master_volume(0.4f));
  EXPECT_EQ(output_of("pactl get-sink-mute @DEFAULT_SINK@"), "Mute: no\n");
  ASSERT_TRUE(volume_.master_volume().has_value());
  EXPECT_NEAR(*volume_.master_volume(), 0.4f, kTolerance);
}

TEST_F(PulseVolumeE2e, LevelAboveFullReportsFull) {
  ASSERT_EQ(run("pactl set-sink-volume @DEFAULT_SINK@ 150%"), 0);
  EXPECT_EQ(volume_.master_volume(), 1.0f);
}

TEST_F(PulseVolumeE2e, BalanceBetweenChannelsIsKept) {
  ASSERT_EQ(run("pactl set-sink-volume @DEFAULT_SINK@ 80% 40%"), 0);
  ASSERT_TRUE(volume_.set_master_volume(0.5f));
  const std::string shown = output_of("pactl get-sink-volume @DEFAULT_SINK@");
  EXPECT_NE(shown.find("/  50% /"), std::string::npos) << shown;
  EXPECT_NE(shown.find("/  25% /"), std::string::npos) << shown;
}

TEST_F(PulseVolumeE2e, LevelThatIsNotFiniteChangesNothing) {
  ASSERT_TRUE(volume_.set_master_volume(0.5f));
  EXPECT_FALSE(volume_.set_master_volume(std::numeric_limits<float>::quiet_NaN()));
  ASSERT_TRUE(volume_.master_volume().has_value());
  EXPECT_NEAR(*volume_.master_volume(), 0.5f, kTolerance);
}

}  // namespace
}  // namespace halvo::input
