/*
 * Samples go through summarize, whole traces through report_text, and write_report puts the
 * resulting text on disk. One test pins the text character by character, so the disk test can
 * compare the file with report_text instead of spelling the layout out again. The tests share no
 * state, and those that write work in a temporary directory of their own.
 */
#include "agent/system/input_timing_report.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <limits>
#include <numeric>
#include <random>
#include <sstream>

#include "support/files.h"
#include "support/temp_dir.h"

namespace halvo::diagnostics {
namespace {

using testing::read_text;

// With M for this value, the samples M, M-1 and M add up to 3M-1, so their mean is M - 1/3 and
// rounds down to M-1.
constexpr Micros kMax = std::numeric_limits<Micros>::max();

TEST(Summarize, Table) {
  std::vector<Micros> one_to_twenty(20);
  std::iota(one_to_twenty.begin(), one_to_twenty.end(), 1);
  // Shuffled so that summarize has to find the order itself: picking index 18 of the samples as
  // given would usually miss 19. The fixed seed keeps a failure repeatable.
  std::shuffle(one_to_twenty.begin(), one_to_twenty.end(), std::mt19937(7));
  std::vector<Micros> one_to_hundred(100);
  // ceil(100 * 0.95) - 1 = 94 picks the 95th smallest, and 5050 / 100 = 50.5 rounds down to 50.
  std::iota(one_to_hundred.begin(), one_to_hundred.end(), 1);

  struct Case {
    const char* name;
    std::vector<Micros> samples;
    // The rows fill this by position: count, mean, 95th percentile, maximum.
    Timing expected;
  };
  const Case cases[] = {
      {"no samples", {}, {0, 0, 0, 0}},
      {"one sample equals every statistic", {42}, {1, 42, 42, 42}},
      // ceil(20 * 0.95) - 1 = 18: the 19th smallest. Mean 210 / 20 = 10.5, rounded down.
      {"twenty samples", one_to_twenty, {20, 10, 19, 20}},
      {"hundred samples", one_to_hundred, {100, 50, 95, 100}},
      // ceil(2 * 0.95) - 1 = 1: with two samples the 95th percentile is the larger one.
      {"two samples", {9, 3}, {2, 6, 9, 9}},
      // A sum of these would overflow 64 bits; the mean must still be exact.
      {"huge samples", {kMax, kMax - 1, kMax}, {3, kMax - 1, kMax, kMax}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(summarize(c.samples), c.expected);
  }
}

TEST(MicrosBetween, TruncatesAndNeverGoesNegative) {
  const TimePoint t{std::chrono::hours(1)};
  EXPECT_EQ(micros_between(t, t + std::chrono::nanoseconds(2999)), 2u);
  EXPECT_EQ(micros_between(t, t), 0u);
  // The later time is passed first; the plain difference would be -1,000,000 us, and the result is
  // held at 0.
  EXPECT_EQ(micros_between(t + std::chrono::seconds(1), t), 0u);
}

TEST(ReportText, ExactLayout) {
  TraceContents contents;
  // Each frame is arrival, decode time, dispatch time. The decode mean is (120 + 80) / 2 = 100 and
  // the dispatch mean (35 + 45) / 2 = 40. Permission samples are left out to show that their block
  // still appears, filled with zeros.
  contents.frames = {{0, 120, 35}, {4000, 80, 45}};
  contents.backend = {12};
  const std::string expected = R"({
  "schema": 1,
  "capture_seconds": 20,
  "note": "Local monotonic timings only; arrivals include finger pauses. No phone-to-Mac one-way latency or WindowServer delivery latency is measured.",
  "frames": [
    {
      "at_us": 0,
      "receive_to_decode_us": 120,
      "dispatch_us": 35
    },
    {
      "at_us": 4000,
      "receive_to_decode_us": 80,
      "dispatch_us": 45
    }
  ],
  "receive_to_decode": {
    "count": 2,
    "mean_us": 100,
    "p95_us": 120,
    "max_us": 120
  },
  "dispatch": {
    "count": 2,
    "mean_us": 40,
    "p95_us": 45,
    "max_us": 45
  },
  "relative_pointer_backend": {
    "count": 1,
    "mean_us": 12,
    "p95_us": 12,
    "max_us": 12
  },
  "loop_permission_check": {
    "count": 0,
    "mean_us": 0,
    "p95_us": 0,
    "max_us": 0
  }
})";
  EXPECT_EQ(report_text(contents), expected);
}

TEST(ReportText, EmptyCaptureHasEmptyFrameList) {
  // The comma and line break are part of the search, so the empty list must close on its own line
  // with more members after it.
  EXPECT_NE(report_text(TraceContents{}).find("\"frames\": [],\n"), std::string::npos);
}

TEST(WriteReport, ReplacesAnOlderReportAndLeavesNoTemporaryFile) {
  halvo::testing::TempDir dir;
  const auto report = dir.path() / "input-timing.json";
  std::ofstream(report) << "old";
  TraceContents contents;
  contents.permission = {5, 7};
  write_report(report, contents);
  EXPECT_EQ(read_text(report), report_text(contents));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "input-timing.json.tmp"));
}

TEST(WriteReport, UnwritableDirectoryIsIgnored) {
  halvo::testing::TempDir dir;
  // The parent folder does not exist. The call must neither throw, which would fail the test, nor
  // create the folder.
  write_report(dir.path() / "missing" / "input-timing.json", TraceContents{});
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "missing"));
}

}  // namespace
}  // namespace halvo::diagnostics
