/*
 * Tests logging in two layers. The filter and line formatter are called directly with fixed
 * inputs, so their results can be compared exactly. The process-wide writer is tested through real
 * files: each scenario forks a child that sets its environment, calls init_log and logs, and the
 * parent reads halvo.log once the child has exited. Nothing is installed in the test process
 * itself, so the scenarios cannot affect one another.
 */
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/log.h"
#include "core/log_format.h"
#include "support/files.h"

namespace halvo::log {
namespace {

using testing::read_text;

using namespace std::chrono;

TEST(Filter, ParsesDirectivesAndPicksTheMostSpecificTarget) {
  struct Probe {
    Level level;
    const char* target;
    bool written;
  };
  struct Case {
    const char* directives;
    std::vector<Probe> probes;
  };
  // A directive covers its target and whatever follows it after "::", so halvo::server=debug
  // reaches halvo::server::tls but not halvo::serverx. The longest match wins, even when it is
  // quieter than its parent, as tls=off shows. A target that no directive covers gets Info, as
  // "other" does.
  const Case cases[] = {
      {"info", {{Level::Info, "halvo", true}, {Level::Debug, "halvo", false}, {Level::Error, "x", true}}},
      {"debug", {{Level::Debug, "halvo::server", true}, {Level::Trace, "halvo::server", false}}},
      {"off", {{Level::Error, "halvo", false}}},
      {"TRACE", {{Level::Trace, "halvo", true}}},
      {"info,halvo::server=debug",
       {{Level::Debug, "halvo::server", true},
        {Level::Debug, "halvo::server::tls", true},
        {Level::Debug, "halvo::serverx", false},
        {Level::Debug, "halvo", false},
        {Level::Info, "halvo", true}}},
      {"halvo=warn,halvo::server=trace,halvo::server::tls=off",
       {{Level::Info, "halvo::state", false},
        {Level::Warn, "halvo::state", true},
        {Level::Trace, "halvo::server", true},
        {Level::Error, "halvo::server::tls", false},
        {Level::Info, "other", true}}},
      // Order does not decide specificity; a repeated target takes its last level.
      {"halvo::server=debug,halvo=error,halvo::server=warn",
       {{Level::Warn, "halvo::server", true}, {Level::Info, "halvo::server", false}, {Level::Warn, "halvo", false}}},
      {" warn , halvo = debug ,", {{Level::Debug, "halvo", true}, {Level::Info, "x", false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.directives);
    auto filter = parse_filter(c.directives);
    ASSERT_TRUE(filter.has_value());
    for (const Probe& p : c.probes) {
      SCOPED_TRACE(p.target);
      EXPECT_EQ(filter->allows(p.level, p.target), p.written) << static_cast<int>(p.level);
    }
  }
}

// One bad directive voids the whole text. In "info,halvo::server=" the first part is valid, yet
// parsing fails. Blank parts are tolerated next to a real directive, but "" and "," contain none
// and are refused.
TEST(Filter, RefusesInvalidDirectivesAndFallsBackToInfo) {
  const char* invalid[] = {"",
                           ",",
                           "verbose",
                           "halvo=loud",
                           "=debug",
                           "halvo::=debug",
                           "halvo:server=debug",
                           "info,halvo::server=",
                           "halvo server=debug",
                           "debug=info=warn"};
  for (const char* directives : invalid) {
    SCOPED_TRACE(directives);
    EXPECT_FALSE(parse_filter(directives).has_value());
    Filter fallback = filter_or_default(directives);
    EXPECT_TRUE(fallback.allows(Level::Info, "halvo"));
    EXPECT_FALSE(fallback.allows(Level::Debug, "halvo"));
    // "halvo:server=debug" must not be half understood: the fallback is plain Info for all
    // targets.
    EXPECT_FALSE(fallback.allows(Level::Debug, "halvo::server"));
  }
  // A null pointer is what getenv returns for an unset variable, and it means the same default.
  Filter unset = filter_or_default(nullptr);
  EXPECT_TRUE(unset.allows(Level::Info, "halvo"));
  EXPECT_FALSE(unset.allows(Level::Debug, "halvo"));
}

TEST(Filter, MostVerboseCoversEveryDirective) {
  EXPECT_EQ(parse_filter("info")->most_verbose(), Threshold::Info);
  // A narrow directive counts even when the general level is off, so this value is an upper bound
  // over all targets.
  EXPECT_EQ(parse_filter("off,halvo::server=debug")->most_verbose(), Threshold::Debug);
  EXPECT_EQ(parse_filter("off")->most_verbose(), Threshold::Off);
}

// Takes the parts as UTC, since sys_days counts from the Unix epoch without a time zone.
system_clock::time_point at(sys_days day, hours h, minutes m, seconds s, microseconds us) {
  return system_clock::time_point(day.time_since_epoch() + h + m + s + us);
}

TEST(FormatLine, WritesTimeLevelTargetMessageAndFields) {
  auto time = at(2026y / 12 / 16, 21h, 0min, 0s, 123456us);
  struct Case {
    Level level;
    std::vector<Field> fields;
    std::string line;
  };
  // Level names are right-aligned to five characters, so WARN and INFO get an extra space and the
  // targets line up. Field values are written without quotes, even with spaces in them, and an
  // empty value leaves just "empty=".
  const Case cases[] = {
      {Level::Error, {}, "2026-12-16T21:00:00.123456Z ERROR halvo: mesaj\n"},
      {Level::Warn, {}, "2026-12-16T21:00:00.123456Z  WARN halvo: mesaj\n"},
      {Level::Info, {}, "2026-12-16T21:00:00.123456Z  INFO halvo: mesaj\n"},
      {Level::Debug, {}, "2026-12-16T21:00:00.123456Z DEBUG halvo: mesaj\n"},
      {Level::Trace, {}, "2026-12-16T21:00:00.123456Z TRACE halvo: mesaj\n"},
      {Level::Info,
       {{"peer", "10.0.0.2:5123"}, {"reason", "closed"}},
       "2026-12-16T21:00:00.123456Z  INFO halvo: mesaj peer=10.0.0.2:5123 reason=closed\n"},
      {Level::Warn,
       {{"error", "dosya bulunamadı: x y"}, {"empty", ""}},
       "2026-12-16T21:00:00.123456Z  WARN halvo: mesaj error=dosya bulunamadı: x y empty=\n"},
      // A value from a phone cannot start a line of its own, nor carry terminal escapes.
      {Level::Info,
       {{"name", "a\n2026-01-01T00:00:00.000000Z ERROR halvo: sahte\r\t\x1b[31m"}},
       "2026-12-16T21:00:00.123456Z  INFO halvo: mesaj name=a\\n2026-01-01T00:00:00.000000Z ERROR halvo: "
       "sahte\\r\\t\\x1b[31m\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(format_line(time, c.level, "halvo", "mesaj", c.fields), c.line);
  }
}

TEST(FormatLine, TimeIsUtcWithSixFractionalDigits) {
  EXPECT_EQ(format_time(at(1970y / 1 / 1, 0h, 0min, 0s, 0us)), "1970-01-01T00:00:00.000000Z");
  // The value 7us must be padded to .000007; without the leading zeros it would read as .7
  // seconds.
  EXPECT_EQ(format_time(at(2024y / 2 / 29, 23h, 59min, 59s, 7us)), "2024-02-29T23:59:59.000007Z");
  // Nanoseconds are cut, never rounded up into the next second.
  auto almost = at(2026y / 12 / 31, 23h, 59min, 59s, 999999us) + 999ns;
  EXPECT_EQ(format_time(almost), "2026-12-31T23:59:59.999999Z");
}

class InitLog : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, because mkdtemp fills in the X characters in place.
    char pattern[] = "/tmp/halvo-log-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // The writer is process-wide and installed once, so each scenario runs in a child of its own.
  template <class Body>
  void in_child(Body body) {
    // The child starts with a copy of the parent's memory, in which no writer is installed, and
    // what it sets up disappears with it. Only files and the exit status come back, so bodies
    // report through those: a failed expectation inside the child would not reach the parent.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      body();
      // _exit skips exit handlers and stream flushing, so the child does not run the test
      // program's cleanup. It also means each log line must have reached the file by the time the
      // call returns.
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // A child killed by a signal fails here, and one that left with an error code fails at the
    // next check.
    ASSERT_TRUE(WIFEXITED(status)) << status;
    ASSERT_EQ(WEXITSTATUS(status), 0);
  }

  std::filesystem::path dir_;
};

TEST_F(InitLog, WritesWhatTheEnvironmentFilterLetsThrough) {
  in_child([this] {
    // Set before init_log, which takes its filter from the environment.
    setenv("HALVO_LOG", "info,halvo::server=debug", 1);
    // Logged before a writer exists. It is dropped, not kept for later, as the last search below
    // confirms.
    debug("halvo", "kurulumdan önce");
    init_log(dir_);
    debug("halvo::server", "oturum kapandı", {{"peer", "10.0.0.2:5123"}});
    debug("halvo", "gizli ayrıntı");
    info("halvo", "kontrol bağlantısı kapandı", {{"reason", "closed"}});
  });
  std::string text = read_text(dir_ / "halvo.log");
  EXPECT_NE(text.find(" DEBUG halvo::server: oturum kapandı peer=10.0.0.2:5123\n"), std::string::npos) << text;
  EXPECT_NE(text.find("  INFO halvo: kontrol bağlantısı kapandı reason=closed\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("gizli ayrıntı"), std::string::npos) << text;
  EXPECT_EQ(text.find("kurulumdan önce"), std::string::npos) << text;

  // Checks the shape of each whole line, with the level padded to five characters. The time comes
  // from the real clock, so its value is not compared.
  std::regex line(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z (ERROR| WARN| INFO|DEBUG|TRACE) [a-z:]+: [^\n]*)");
  std::istringstream lines(text);
  int count = 0;
  for (std::string l; std::getline(lines, l); ++count) EXPECT_TRUE(std::regex_match(l, line)) << l;
  // Four events were logged: one came too early and one was filtered out.
  EXPECT_EQ(count, 2);
}

TEST_F(InitLog, AppendsAndKeepsTheFirstWriter) {
  std::filesystem::create_directory(dir_ / "second");
  { std::ofstream(dir_ / "halvo.log") << "önceki çalışma\n"; }
  in_child([this] {
    // A HALVO_LOG inherited from the shell running the tests could otherwise silence the line.
    unsetenv("HALVO_LOG");
    init_log(dir_ / "missing");  // cannot open: nothing installed, so a later call still may
    init_log(dir_);
    // The writer from the second call stays in place, so this call must not even create a file in
    // its folder.
    init_log(dir_ / "second");
    info("halvo", "birinci");
  });
  std::string text = read_text(dir_ / "halvo.log");
  EXPECT_TRUE(text.starts_with("önceki çalışma\n")) << text;
  EXPECT_NE(text.find("  INFO halvo: birinci\n"), std::string::npos) << text;
  EXPECT_FALSE(std::filesystem::exists(dir_ / "second" / "halvo.log"));
  // init_log does not create a missing folder.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "missing"));
}

TEST_F(InitLog, CreatesTheFileForItsUserAlone) {
  in_child([this] {
    ::umask(0);
    init_log(dir_);
    info("halvo", "birinci");
  });
  struct stat st {};
  ASSERT_EQ(::stat((dir_ / "halvo.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(InitLog, KeepsRunningWhenTheFileIsDeleted) {
  in_child([this] {
    init_log(dir_);
    info("halvo", "birinci");
    // Removing the name leaves the open descriptor valid, so the next write goes to a file nobody
    // can reach. It must neither crash the child nor bring the file back.
    std::filesystem::remove(dir_ / "halvo.log");
    warn("halvo", "silinmiş dosyaya");
  });
  EXPECT_FALSE(std::filesystem::exists(dir_ / "halvo.log"));
}

TEST_F(InitLog, LinesFromManyThreadsNeverInterleave) {
  constexpr int kThreads = 4;
  constexpr int kLines = 200;
  // Long lines from several threads make a record written in pieces likely to be cut by another.
  const std::string payload(3000, 'x');
  in_child([&] {
    init_log(dir_);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kLines; ++i) info("halvo", "satır", {{"thread", std::to_string(t)}, {"data", payload}});
      });
    }
    // Joined before the body returns, because the _exit that follows would cut off threads still
    // writing.
    for (auto& thread : threads) thread.join();
  });
  std::istringstream lines(read_text(dir_ / "halvo.log"));
  const std::string tail = " data=" + payload;
  int count = 0;
  for (std::string l; std::getline(lines, l); ++count) {
    const std::string_view head = "Z  INFO halvo: satır thread=";
    // The date, the T, the time and the six digits take 10 + 1 + 8 + 1 + 6 = 26 bytes, so the Z
    // that begins head is at offset 26.
    ASSERT_EQ(l.find(head), 26u) << count;
    ASSERT_TRUE(l.ends_with(tail)) << count;
    // The 1 is the thread number, a single digit as long as kThreads is at most 10. The sizes are
    // in bytes, so the two-byte ı in the message is counted the same way on both sides.
    ASSERT_EQ(l.size(), 26 + head.size() + 1 + tail.size()) << count;
  }
  // All 800 lines must be there, so losing records under contention fails as well as mixing them.
  EXPECT_EQ(count, kThreads * kLines);
}

TEST_F(InitLog, EventsBeforeInitAreDiscarded) {
  in_child([] {
    // With no writer even Error counts as disabled. The code 3 reaches in_child as a non-zero
    // status and fails the test.
    if (enabled(Level::Error, "halvo")) _exit(3);
    error("halvo", "kimse duymaz");
  });
}

}  // namespace
}  // namespace halvo::log
