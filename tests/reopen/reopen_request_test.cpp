// The reopen listener on its per-user socket, with a real socket file.

#include "agent/reopen/reopen_request.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "agent/state/interface_flags.h"
#include "support/temp_dir.h"

namespace halvo::reopen {
namespace {

namespace fs = std::filesystem;

TEST(ReopenRequest, StaleSocketFileIsReplacedAndTooLongAPathGivesNone) {
  halvo::testing::TempDir temp;
  // An ordinary file at the socket's path, as a crashed process might leave its socket: binding
  // fails while the name exists, so it has to be removed first.
  std::ofstream(temp.path() / kSocketName) << "left behind";
  state::InterfaceFlags flags;
  auto listener = reopen::listen(temp.path(), flags);
  ASSERT_TRUE(listener);
  EXPECT_TRUE(reopen::request(temp.path()));
  // Linux limits a socket path to 108 bytes, so these 120 letters overrun it wherever the
  // temporary folder lies.
  const fs::path deep = temp.path() / std::string(120, 'd');
  EXPECT_EQ(reopen::listen(deep, flags), nullptr);
  EXPECT_FALSE(reopen::request(deep));
}

}  // namespace
}  // namespace halvo::reopen
