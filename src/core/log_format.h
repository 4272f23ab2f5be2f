#pragma once
// The log's pure parts: the filter and the line format. Kept apart from the process-wide writer so
// that both can be checked without installing anything.

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/log.h"

namespace halvo::log {

// The most verbose level a target writes; Off writes nothing.
enum class Threshold { Off = 0, Error, Warn, Info, Debug, Trace };

struct Filter {
  Threshold fallback = Threshold::Info;
  // Target prefixes with their thresholds, longest first so the first match is the most specific.
  std::vector<std::pair<std::string, Threshold>> targets;

  bool allows(Level level, std::string_view target) const;
  // The most verbose threshold of any directive: a cheap first test before matching targets.
  Threshold most_verbose() const;
};

// Parses comma-separated directives ("debug", "halvo::server=trace"); nullopt when any is invalid.
std::optional<Filter> parse_filter(std::string_view directives);

// The filter the process uses: `value` (the environment variable, maybe unset) when valid, else "info".
Filter filter_or_default(const char* value);

// "2026-12-16T21:00:00.123456Z": UTC, microseconds, always six digits.
std::string format_time(std::chrono::system_clock::time_point time);

// One whole line, newline included. Control characters in the message and values are escaped so
// that every event stays on one line and none can forge another.
std::string format_line(std::chrono::system_clock::time_point time, Level level, std::string_view target,
                        std::string_view message, std::span<const Field> fields);

}  // namespace halvo::log
