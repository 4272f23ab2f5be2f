#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/process.h"
#include "support/eventually.h"

namespace halvo::core {
namespace {

using namespace std::chrono_literals;

class RunProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/halvo-process-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::filesystem::path dir_;
};

class SpawnDetached : public RunProgram {};

bool gone(pid_t pid) { return kill(pid, 0) != 0 && errno == ESRCH; }

TEST_F(RunProgram, ReportsStatusAndCapturesTheChosenStream) {
  const std::string both = "echo out; echo err >&2";
  struct Case {
    const char* name;
    std::vector<std::string> argv;
    Capture capture;
    std::optional<int> status;
    std::string output;
  };
  const Case cases[] = {
      {"true", {"true"}, Capture::Stdout, 0, ""},
      {"false", {"false"}, Capture::Stdout, 1, ""},
      {"exit 7 by path", {"/bin/sh", "-c", "exit 7"}, Capture::None, 7, ""},
      {"stdout", {"sh", "-c", both}, Capture::Stdout, 0, "out\n"},
      {"stderr", {"sh", "-c", both}, Capture::Stderr, 0, "err\n"},
      {"none", {"sh", "-c", both}, Capture::None, 0, ""},
      {"literal arguments",
       {"printf", "%s|%s", "a b; echo x", "$(id) `id` * >f"},
       Capture::Stdout,
       0,
       "a b; echo x|$(id) `id` * >f"},
      {"stdin is empty", {"sh", "-c", "cat; echo end"}, Capture::Stdout, 0, "end\n"},
      {"killed by a signal", {"sh", "-c", "echo x; kill -9 $$"}, Capture::Stdout, std::nullopt, "x\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunResult result = run_program(c.argv, {.capture = c.capture, .limit = std::nullopt});
    EXPECT_TRUE(result.started);
    EXPECT_EQ(result.exit_status, c.status);
    EXPECT_EQ(result.succeeded(), c.status == 0);
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.output, c.output);
  }
  EXPECT_FALSE(std::filesystem::exists("f"));
}

TEST_F(RunProgram, ProgramThatCannotStartIsNotStarted) {
  std::filesystem::path plain = dir_ / "not-executable";
  { std::ofstream(plain) << "#!/bin/sh\necho hi\n"; }
  std::filesystem::path no_format = dir_ / "no-format";
  { std::ofstream(no_format) << "echo hi\n"; }
  chmod(no_format.c_str(), 0755);
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"halvo-no-such-program-here"},
      {(dir_ / "missing").string()},
      {plain.string()},
      {dir_.string()},
      {no_format.string()},  // no shell fallback for a script without "#!"
  };
  for (const auto& argv : cases) {
    SCOPED_TRACE(argv.empty() ? "(empty)" : argv[0]);
    RunResult result = run_program(argv);
    EXPECT_FALSE(result.started);
    EXPECT_FALSE(result.exit_status.has_value());
    EXPECT_FALSE(result.succeeded());
  }
}

TEST_F(RunProgram, CapturesMoreThanAPipeHolds) {
  RunResult result = run_program({"head", "-c", "300000", "/dev/zero"});
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.output.size(), 300000u);
}

TEST_F(RunProgram, LimitKillsAndReapsTheProgram) {
  // exec keeps the pid that the program reports, so we can see it was reaped.
  RunResult result = run_program({"sh", "-c", "echo $$; exec sleep 10"}, {.capture = Capture::Stdout, .limit = 200ms});
  EXPECT_TRUE(result.started);
  EXPECT_TRUE(result.timed_out);
  EXPECT_FALSE(result.exit_status.has_value());
  ASSERT_FALSE(result.output.empty());
  pid_t pid = std::stoi(result.output);
  EXPECT_TRUE(gone(pid));
}

TEST_F(RunProgram, LimitWithoutCaptureStillKills) {
  RunResult result = run_program({"sleep", "10"}, {.capture = Capture::None, .limit = 200ms});
  EXPECT_TRUE(result.timed_out);
  EXPECT_FALSE(result.exit_status.has_value());
}

TEST_F(RunProgram, ProgramWithinItsLimitIsNotTimedOut) {
  RunResult result = run_program({"sh", "-c", "echo ok"}, {.capture = Capture::Stdout, .limit = 60s});
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.output, "ok\n");
}

TEST_F(RunProgram, BackgroundChildHoldingTheStreamDoesNotKeepUsWaiting) {
  // Without a limit, waiting for the pipe's end would last as long as the background sleep.
  RunResult result = run_program({"sh", "-c", "echo $$; sleep 30 & echo bg $!"});
  EXPECT_EQ(result.exit_status, 0);
  std::istringstream lines(result.output);
  std::string shell, word, background;
  lines >> shell >> word >> background;
  EXPECT_EQ(word, "bg");
  EXPECT_TRUE(gone(std::stoi(shell)));
  if (!background.empty()) kill(std::stoi(background), SIGKILL);
}

TEST_F(RunProgram, TheProgramInheritsOnlyItsStandardStreams) {
  // Sockets opened without close-on-exec (the network library's, for one) must not live on in a
  // program the agent starts: a browser holding a phone's connection would keep it open after the
  // agent has let it go.
  int pipe_ends[2];
  ASSERT_EQ(pipe(pipe_ends), 0);  // deliberately inheritable
  RunResult result = run_program({"sh", "-c", "ls /proc/$$/fd"});
  close(pipe_ends[0]);
  close(pipe_ends[1]);
  ASSERT_EQ(result.exit_status, 0);
  std::istringstream names(result.output);
  std::vector<int> open;
  for (int fd; names >> fd;) open.push_back(fd);
  // The shell itself may open a descriptor of its own for the listing; ours must not be there.
  EXPECT_EQ(std::count(open.begin(), open.end(), pipe_ends[0]), 0) << result.output;
  EXPECT_EQ(std::count(open.begin(), open.end(), pipe_ends[1]), 0) << result.output;
}

TEST_F(RunProgram, ADefaultSetForThisProcessIsNotHandedOn) {
  // A setting the agent makes for itself (GTK's, say) must not change a browser it opens; one the
  // user made before is left as it was, for us and for the programs we start.
  ::setenv("HALVO_TEST_USERS_OWN", "user", 1);
  set_own_default("HALVO_TEST_USERS_OWN", "ours");
  set_own_default("HALVO_TEST_OURS_ALONE", "ours");
  EXPECT_STREQ(std::getenv("HALVO_TEST_USERS_OWN"), "user");
  EXPECT_STREQ(std::getenv("HALVO_TEST_OURS_ALONE"), "ours");

  RunResult result = run_program({"sh", "-c", "echo \"${HALVO_TEST_USERS_OWN-unset} ${HALVO_TEST_OURS_ALONE-unset}\""});
  ::unsetenv("HALVO_TEST_USERS_OWN");
  ::unsetenv("HALVO_TEST_OURS_ALONE");
  ASSERT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.output, "user unset\n");
}

TEST_F(SpawnDetached, RunsInANewProcessGroupAndIsReaped) {
  std::filesystem::path report = dir_ / "report";
  // Field 5 of /proc/<pid>/stat is the process group.
  std::string script = "echo $$ $(cut -d' ' -f5 /proc/$$/stat) > '" + report.string() + ".tmp' && mv '" +
                       report.string() + ".tmp' '" + report.string() + "'";
  ASSERT_TRUE(spawn_detached({"sh", "-c", script}));
  ASSERT_TRUE(testing::eventually([&] { return std::filesystem::exists(report); }, 20s));
  pid_t pid = 0, group = 0;
  std::ifstream(report) >> pid >> group;
  EXPECT_GT(pid, 0);
  EXPECT_EQ(group, pid);
  EXPECT_NE(group, getpgrp());
  EXPECT_TRUE(testing::eventually([&] { return gone(pid); }, 20s)) << "left as a zombie";
}

TEST_F(SpawnDetached, ReportsAProgramThatCannotStart) {
  EXPECT_FALSE(spawn_detached({"halvo-no-such-program-here"}));
  EXPECT_FALSE(spawn_detached({}));
}

}  // namespace
}  // namespace halvo::core
