#include "agent/trust/system_name.h"

#include <unistd.h>

#include <array>

#include "agent/trust/text.h"
#include "core/files.h"

namespace halvo::trust {

namespace {

// A file of a few KEY=value lines.
constexpr std::size_t kMaxMachineInfoBytes = 64 * 1024;

bool is_blank(char c) { return c == ' ' || c == '\t'; }

bool escapable_in_double_quotes(char c) { return c == '"' || c == '\\' || c == '`' || c == '$'; }

// One value in the quoting that systemd and the shell accept in such files: single quotes keep
// everything, inside double quotes a backslash escapes only " \ ` and $, and outside quotes a
// backslash keeps the next character. Unquoted blanks at the end are dropped.
std::string unquote(std::string_view raw) {
  std::string value;
  std::size_t kept = 0;  // length of `value` up to the last character that must stay
  char quote = 0;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (quote == '\'') {
      if (c == '\'') quote = 0;
      else value += c;
    } else if (quote == '"') {
      if (c == '"') {
        quote = 0;
      } else if (c == '\\' && i + 1 < raw.size() && escapable_in_double_quotes(raw[i + 1])) {
        value += raw[++i];
      } else {
        value += c;
      }
    } else if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == '\\' && i + 1 < raw.size()) {
      value += raw[++i];
    } else {
      value += c;
      if (is_blank(c)) continue;
    }
    kept = value.size();
  }
  value.resize(kept);
  return value;
}

std::optional<std::string> read_host_name() {
  std::array<char, 256> buffer{};
  if (::gethostname(buffer.data(), buffer.size() - 1) != 0) return std::nullopt;
  return std::string(buffer.data());
}

}  // namespace

std::optional<std::string> parse_pretty_hostname(std::string_view machine_info) {
  std::optional<std::string> found;
  while (!machine_info.empty()) {
    std::size_t end = machine_info.find('\n');
    std::string_view line = machine_info.substr(0, end);
    machine_info.remove_prefix(end == std::string_view::npos ? machine_info.size() : end + 1);
    while (!line.empty() && is_blank(line.front())) line.remove_prefix(1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#' || line.front() == ';') continue;
    std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    std::string_view key = line.substr(0, equals);
    while (!key.empty() && is_blank(key.back())) key.remove_suffix(1);
    if (key != "PRETTY_HOSTNAME") continue;
    std::string_view raw = line.substr(equals + 1);
    while (!raw.empty() && is_blank(raw.front())) raw.remove_prefix(1);
    found = unquote(raw);  // a later assignment wins, as when the file is sourced
  }
  return found;
}

std::optional<std::string> choose(const std::optional<std::string>& pretty_name,
                                  const std::optional<std::string>& host_name) {
  // Names end up in JSON files and protocol strings, which must be UTF-8.
  if (pretty_name && trust::valid_utf8(*pretty_name)) {
    std::string_view trimmed = trust::trim_space(*pretty_name);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  if (host_name && trust::valid_utf8(*host_name) && !trust::trim_space(*host_name).empty()) return host_name;
  return std::nullopt;
}

std::optional<std::string> system_name() {
  std::optional<std::string> pretty;
  if (auto text = core::read_file_limited("/etc/machine-info", kMaxMachineInfoBytes))
    pretty = parse_pretty_hostname(*text);
  return choose(pretty, read_host_name());
}

}  // namespace halvo::trust
