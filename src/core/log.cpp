/*
 * Filters log events, formats them and appends them to one process-wide file. init_log parses the
 * filter and publishes a Writer; from then on event asks enabled, builds the whole line without a
 * lock and writes it under the Writer's mutex. The filter does not change after publication, so
 * threads read it without locking. Events that arrive before that are dropped, not queued.
 */
#include "core/log.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>

#include "core/log_format.h"

namespace halvo::log {

namespace {

// Indexed by the numeric Level, which starts at 1, so slot 0 is a filler. The labels share a width
// of five, which keeps the columns aligned.
constexpr std::string_view kLevelLabels[] = {"", "ERROR", " WARN", " INFO", "DEBUG", "TRACE"};

std::optional<Threshold> parse_threshold(std::string_view word) {
  static constexpr std::pair<std::string_view, Threshold> kNames[] = {
      {"off", Threshold::Off},   {"error", Threshold::Error}, {"warn", Threshold::Warn},
      {"info", Threshold::Info}, {"debug", Threshold::Debug}, {"trace", Threshold::Trace},
  };
  for (const auto& [name, threshold] : kNames) {
    // Only the input is folded to lower case, so "WARN" matches "warn"; the four-iterator form
    // also refuses words of another length.
    bool same = std::equal(name.begin(), name.end(), word.begin(), word.end(), [](char a, char b) {
      return a == (b >= 'A' && b <= 'Z' ? static_cast<char>(b - 'A' + 'a') : b);
    });
    if (same) return threshold;
  }
  return std::nullopt;
}

// Module paths: identifier segments joined by "::".
bool valid_target(std::string_view target) {
  while (true) {
    size_t end = target.find("::");
    std::string_view segment = target.substr(0, end);
    // Catches the empty target as well as "a::" and "::a", which leave an empty segment; a single
    // colon fails the character check below.
    if (segment.empty()) return false;
    for (char c : segment) {
      bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
      if (!word) return false;
    }
    if (end == std::string_view::npos) return true;
    target.remove_prefix(end + 2);
  }
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// A target covers itself and every target below it, never a mere name prefix ("halvo::serverx").
bool covers(std::string_view prefix, std::string_view target) {
  if (!target.starts_with(prefix)) return false;
  return target.size() == prefix.size() || target.substr(prefix.size()).starts_with("::");
}

// "level" or "target=level".
bool add_directive(Filter& filter, std::string_view directive) {
  // Splits at the first '=', so "a=b=info" looks up "b=info" as a level and is refused.
  size_t equals = directive.find('=');
  if (equals == std::string_view::npos) {
    auto threshold = parse_threshold(directive);
    if (threshold) filter.fallback = *threshold;
    return threshold.has_value();
  }
  auto threshold = parse_threshold(trim(directive.substr(equals + 1)));
  std::string target(trim(directive.substr(0, equals)));
  if (!threshold || !valid_target(target)) return false;
  // A repeated target: the later directive wins.
  std::erase_if(filter.targets, [&](const auto& entry) { return entry.first == target; });
  filter.targets.emplace_back(std::move(target), *threshold);
  return true;
}

void append_escaped(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    // The unsigned byte matters: as a signed char, UTF-8 bytes from 0x80 up would be negative and
    // get escaped. Here they pass unchanged, while 0x1b becomes "\x1b".
    if (byte >= 0x20 && byte != 0x7f) {
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else {
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xf];
    }
  }
}

}  // namespace

bool Filter::allows(Level level, std::string_view target) const {
  Threshold threshold = fallback;
  // The first match wins, and it is the most specific one only because parse_filter sorts longer
  // targets first.
  for (const auto& [prefix, value] : targets) {
    if (covers(prefix, target)) {
      threshold = value;
      break;
    }
  }
  return static_cast<int>(level) <= static_cast<int>(threshold);
}

// An upper bound over the fallback and the targets: "error,a=debug" gives Debug, so the quick
// check in enabled does not drop what a target's own level lets through.
Threshold Filter::most_verbose() const {
  Threshold most = fallback;
  for (const auto& entry : targets) most = std::max(most, entry.second);
  return most;
}

std::optional<Filter> parse_filter(std::string_view directives) {
  Filter filter;
  bool any = false;
  size_t start = 0;
  while (start <= directives.size()) {
    size_t comma = std::min(directives.find(',', start), directives.size());
    std::string_view directive = trim(directives.substr(start, comma - start));
    start = comma + 1;
    if (directive.empty()) continue;  // a stray comma
    any = true;
    // One bad directive rejects the whole value, including the good ones before it.
    if (!add_directive(filter, directive)) return std::nullopt;
  }
  if (!any) return std::nullopt;
  // Of two different targets that cover the same name, one is a prefix of the other, so the longer
  // is the more specific: with "halvo=warn,halvo::server=debug", halvo::server::tls gets Debug.
  std::stable_sort(filter.targets.begin(), filter.targets.end(),
                   [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
  return filter;
}

Filter filter_or_default(const char* value) {
  // getenv returns null for an unset variable, and a string_view must not be built from null.
  if (value == nullptr) return Filter{};
  return parse_filter(value).value_or(Filter{});
}

std::string format_time(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  // Rounds down rather than toward zero, so the fraction is not negative before 1970: -0.25 s
  // becomes second -1 plus 750000 microseconds.
  auto seconds = floor<std::chrono::seconds>(time);
  auto micros = duration_cast<microseconds>(time - seconds).count();
  std::time_t t = system_clock::to_time_t(seconds);
  std::tm utc{};
  gmtime_r(&t, &utc);
  char buffer[96];  // room for any int the compiler cannot rule out
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d.%06lldZ", utc.tm_year + 1900, utc.tm_mon + 1,
                utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<long long>(micros));
  return buffer;
}

std::string format_line(std::chrono::system_clock::time_point time, Level level, std::string_view target,
                        std::string_view message, std::span<const Field> fields) {
  std::string line = format_time(time);
  // Only an estimate to save reallocations; escaping may still make the line longer.
  line.reserve(line.size() + target.size() + message.size() + 16 + fields.size() * 24);
  line += ' ';
  line += kLevelLabels[static_cast<int>(level)];
  line += ' ';
  append_escaped(line, target);
  line += ": ";
  append_escaped(line, message);
  for (const Field& field : fields) {
    line += ' ';
    append_escaped(line, field.name);
    line += '=';
    append_escaped(line, field.value);
  }
  line += '\n';
  return line;
}

namespace {

// Installed once and never freed: threads may still log while the process exits.
struct Writer {
  int fd;
  Filter filter;
  std::mutex mutex;
};

std::atomic<Writer*> g_writer{nullptr};
// The most verbose level any target writes; Off until a writer is installed, so that events before
// init_log (and events no directive wants) cost one atomic load.
std::atomic<int> g_most_verbose{static_cast<int>(Threshold::Off)};

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a full disk or a dead file loses the line, never the agent
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

bool enabled(Level level, std::string_view target) {
  // Relaxed order is enough: the pointer is loaded with acquire and checked for null below, so a
  // stale level here can only drop an event around startup.
  if (static_cast<int>(level) > g_most_verbose.load(std::memory_order_relaxed)) return false;
  Writer* writer = g_writer.load(std::memory_order_acquire);
  return writer != nullptr && writer->filter.allows(level, target);
}

void event(Level level, std::string_view target, std::string_view message, std::initializer_list<Field> fields) {
  if (!enabled(level, target)) return;
  Writer* writer = g_writer.load(std::memory_order_acquire);
  std::string line = format_line(std::chrono::system_clock::now(), level, target, message,
                                 std::span<const Field>(fields.begin(), fields.size()));
  // Held across the whole write_all loop, so a line that needs several writes stays in one piece.
  // The time is taken before the lock, so lines may land slightly out of time order.
  std::lock_guard lock(writer->mutex);
  write_all(writer->fd, line);
}

void init_log(const std::filesystem::path& data_dir) {
  static std::mutex init_mutex;
  std::lock_guard lock(init_mutex);
  if (g_writer.load(std::memory_order_acquire) != nullptr) return;
  std::filesystem::path path = data_dir / "halvo.log";
  // The directory must already exist, as open does not create it. After a failure g_writer stays
  // null, so a later call tries again.
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  auto* writer = new Writer{fd, filter_or_default(std::getenv("HALVO_LOG")), {}};
  // The Writer is complete before this release store, so a thread that loads the pointer with
  // acquire sees its descriptor and filter.
  g_writer.store(writer, std::memory_order_release);
  g_most_verbose.store(static_cast<int>(writer->filter.most_verbose()), std::memory_order_release);
}

}  // namespace halvo::log
