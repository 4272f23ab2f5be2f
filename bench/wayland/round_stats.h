#pragma once
// Percentiles of one round's times and the medians over rounds that the bench prints.

#include <string>
#include <vector>

namespace halvo::bench::rounds {

struct Stats {
  double p50, p99;
};

// The value at index p × size of the sorted times (the earlier figures were taken so).
double percentile(std::vector<double> v, double p);
Stats stats_of(const std::vector<double>& times);

// "<name>: rounds N p50 median M (min A max B) p99 median ...", in microseconds.
void print_summary(const std::string& name, const std::vector<Stats>& rounds);
// The same for the ratio of two paths' figures of the same round, p50 to p50 and p99 to p99.
void print_ratios(const std::string& name, const std::vector<Stats>& over, const std::vector<Stats>& under);

}  // namespace halvo::bench::rounds
