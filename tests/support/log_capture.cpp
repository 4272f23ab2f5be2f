/*
 * Sends the process's log to a temporary directory through a GoogleTest global environment, then
 * answers questions by rereading the whole log file each time. capture_log must run before the
 * tests start, and the readers work between SetUp and TearDown.
 */
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <thread>

#include "core/log.h"
#include "support/files.h"

namespace halvo::testutil {
namespace {

class LogEnvironment : public ::testing::Environment {
 public:
  explicit LogEnvironment(std::optional<std::string_view> filter) : filter_(filter) {}

  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "halvo-test-log-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    dir = pattern;
    // HALVO_LOG is settled before init_log, and a value inherited from the shell is replaced or
    // removed.
    if (filter_) {
      ::setenv("HALVO_LOG", std::string(*filter_).c_str(), 1);
    } else {
      ::unsetenv("HALVO_LOG");
    }
    log::init_log(dir);
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
  std::filesystem::path dir;

 private:
  // A view, so the caller's text must live until SetUp has copied it.
  std::optional<std::string_view> filter_;
};

LogEnvironment* environment = nullptr;

}  // namespace

bool capture_log(std::optional<std::string_view> filter) {
  // GoogleTest takes ownership of the environment; the pointer kept here is for finding its
  // directory.
  environment = static_cast<LogEnvironment*>(::testing::AddGlobalTestEnvironment(new LogEnvironment(filter)));
  return true;
}

std::string logged_text() { return testing::read_text(environment->dir / "halvo.log"); }

int count_logged(std::string_view needle) {
  std::string text = logged_text();
  int count = 0;
  // Matches do not overlap: "aa" in "aaaa" counts 2. The needle must not be empty, since its
  // length moves the search on.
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
