#include "state/log_capture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "core/log.h"
#include "state/state_harness.h"

namespace halvo::testutil {
namespace {

class LogEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "halvo-state-log-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    dir = pattern;
    ::unsetenv("HALVO_LOG");
    log::init_log(dir);
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
  std::filesystem::path dir;
};

LogEnvironment* const environment =
    static_cast<LogEnvironment*>(::testing::AddGlobalTestEnvironment(new LogEnvironment));

}  // namespace

std::string logged_text() { return read_text(environment->dir / "halvo.log"); }

int count_logged(std::string_view needle) {
  std::string text = logged_text();
  int count = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++count;
  return count;
}

}  // namespace halvo::testutil
