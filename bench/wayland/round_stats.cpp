/*
 * Reduces times to p50 and p99, then prints the median and extremes of those figures over rounds,
 * either for one path or as ratios between two.
 */
#include "round_stats.h"

#include <algorithm>
#include <cstdio>

namespace halvo::bench::rounds {
namespace {

// "median M (min A max B)"
std::string spread(const std::vector<double>& v, const char* format) {
  char text[160];
  std::snprintf(text, sizeof text, format, percentile(v, 0.5), *std::min_element(v.begin(), v.end()),
                *std::max_element(v.begin(), v.end()));
  return text;
}

}  // namespace

// Taking v by value lets the sort leave the caller's order alone.
double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  // Five values at p 0.5 give index 2, the middle one; four also give 2, the upper of the middle
  // pair. The min keeps p = 1 on the last element. v must not be empty, as size() - 1 would wrap.
  const std::size_t i = std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())));
  return v[i];
}

Stats stats_of(const std::vector<double>& times) { return {percentile(times, 0.5), percentile(times, 0.99)}; }

void print_summary(const std::string& name, const std::vector<Stats>& rounds) {
  std::vector<double> p50, p99;
  for (const Stats& s : rounds) {
    p50.push_back(s.p50);
    p99.push_back(s.p99);
  }
  const char* format = "median %.0f (min %.0f max %.0f)";
  std::printf("%s: rounds %zu p50 %s p99 %s\n", name.c_str(), rounds.size(), spread(p50, format).c_str(),
              spread(p99, format).c_str());
}

void print_ratios(const std::string& name, const std::vector<Stats>& over, const std::vector<Stats>& under) {
  std::vector<double> p50, p99;
  // Pairs by position, so round r is divided by the same round r; rounds without a partner are
  // left out.
  for (std::size_t r = 0; r < over.size() && r < under.size(); ++r) {
    p50.push_back(over[r].p50 / under[r].p50);
    p99.push_back(over[r].p99 / under[r].p99);
  }
  const char* format = "median %.2f (min %.2f max %.2f)";
  std::printf("%s: rounds %zu p50 ratio %s p99 ratio %s\n", name.c_str(), p50.size(), spread(p50, format).c_str(),
              spread(p99, format).c_str());
}

}  // namespace halvo::bench::rounds
