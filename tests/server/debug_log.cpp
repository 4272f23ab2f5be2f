#include "server/debug_log.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>

#include "core/log.h"

namespace halvo::testutil {
namespace {

class DebugLogEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "halvo-server-log-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    dir = pattern;
    ::setenv("HALVO_LOG", "debug", 1);
    log::init_log(dir);
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
  std::filesystem::path dir;
};

DebugLogEnvironment* const environment =
    static_cast<DebugLogEnvironment*>(::testing::AddGlobalTestEnvironment(new DebugLogEnvironment));

}  // namespace

std::string logged_text() {
  std::ifstream in(environment->dir / "halvo.log", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

int count_logged(std::string_view needle) {
  std::string text = logged_text();
  int count = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++count;
  return count;
}

int await_logged(std::string_view needle, int count, std::chrono::milliseconds patience) {
  const auto give_up = std::chrono::steady_clock::now() + patience;
  int seen = count_logged(needle);
  while (seen < count && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    seen = count_logged(needle);
  }
  return seen;
}

}  // namespace halvo::testutil
