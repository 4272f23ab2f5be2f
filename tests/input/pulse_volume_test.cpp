// PulseVolume without a working daemon; the tests with a real one are in pulse_volume_e2e_test.cpp.
#include "input/linux/pulse_volume.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <limits>
#include <string>

#include "support/temp_dir.h"

namespace halvo::input {
namespace {

using std::chrono::milliseconds;

// Points libpulse at `server` for the duration of a test instead of at the user's daemon.
class ServerOverride {
 public:
  explicit ServerOverride(const std::string& server) { setenv("PULSE_SERVER", server.c_str(), 1); }
  ~ServerOverride() { unsetenv("PULSE_SERVER"); }
};

// A socket that accepts connections into its backlog and never answers: a daemon that hangs.
class SilentServer {
 public:
  explicit SilentServer(const std::filesystem::path& path) {
    fd_ = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    listening_ =
        fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 && listen(fd_, 8) == 0;
  }
  ~SilentServer() {
    if (fd_ >= 0) close(fd_);
  }
  bool listening() const { return listening_; }

 private:
  int fd_ = -1;
  bool listening_ = false;
};

TEST(PulseVolume, NoDaemonGivesNothing) {
  halvo::testing::TempDir dir;
  ServerOverride server("unix:" + (dir.path() / "no-such-socket").string());
  PulseVolume volume(milliseconds(300));
  EXPECT_EQ(volume.master_volume(), std::nullopt);
  EXPECT_FALSE(volume.set_master_volume(0.3f));
}

// Without the deadline these calls would wait forever for the daemon's answer; ctest's time-out
// catches that.
TEST(PulseVolume, DaemonThatNeverAnswersGivesNothing) {
  halvo::testing::TempDir dir;
  SilentServer silent(dir.path() / "native");
  ASSERT_TRUE(silent.listening());
  ServerOverride server("unix:" + (dir.path() / "native").string());
  PulseVolume volume(milliseconds(200));
  EXPECT_EQ(volume.master_volume(), std::nullopt);
  EXPECT_FALSE(volume.set_master_volume(0.3f));
}

TEST(PulseVolume, LevelsThatAreNotFiniteAreRefusedBeforeAnyConnection) {
  halvo::testing::TempDir dir;
  ServerOverride server("unix:" + (dir.path() / "no-such-socket").string());
  PulseVolume volume(milliseconds(300));
  EXPECT_FALSE(volume.set_master_volume(std::numeric_limits<float>::quiet_NaN()));
  EXPECT_FALSE(volume.set_master_volume(std::numeric_limits<float>::infinity()));
}

}  // namespace
}  // namespace halvo::input
