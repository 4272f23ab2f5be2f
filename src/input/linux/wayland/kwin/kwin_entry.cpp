/*
 * Brings a desktop entry's text into the form KWin needs: Exec starts the running program and the
 * interface list holds fake input. ensure_entry finds the program's path and the entry file, reads
 * the text and writes it back only if entry_with_fake_input returns a new one. That function works
 * on a vector of lines in which find_group records indices, so fix_exec, which may insert a line,
 * must keep them right for fix_interfaces after it.
 */
#include "input/linux/wayland/kwin/kwin_entry.h"

#include <cstdlib>
#include <vector>

#include "input/linux/wayland/atomic_write.h"

namespace halvo::input::wayland::kwin {
namespace {

constexpr std::string_view kGroup = "[Desktop Entry]";
constexpr std::string_view kInterfaces = "X-KDE-Wayland-Interfaces";
constexpr std::size_t kMaxEntry = 64 * 1024;

// A final newline adds no empty line, but blank lines inside the text are kept. join ends each
// line with a newline, so a last line without one gains it on a rewrite.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

// The key of a "Key=value" line (a localised "Key[tr]" is a different key), or empty.
std::string_view key_of(std::string_view line) {
  const std::size_t equals = line.find('=');
  if (equals == std::string_view::npos || line.starts_with('#')) return {};
  std::string_view key = line.substr(0, equals);
  while (!key.empty() && key.back() == ' ') key.remove_suffix(1);
  return key;
}

// The line must hold a '='. Without one, npos + 1 wraps to 0 and the whole line comes back, so
// callers pass only lines that key_of has matched. The view points into the line and ends with any
// change to it.
std::string_view value_of(std::string_view line) {
  std::string_view value = line.substr(line.find('=') + 1);
  while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  return value;
}

// The program an Exec value starts, as KWin splits it: a leading double-quoted word or the text up
// to the first space.
std::string_view exec_program(std::string_view exec) {
  if (exec.starts_with('"')) {
    const std::size_t close = exec.find('"', 1);
    // An unclosed quote yields an empty program, which equals no path, so fix_exec replaces the
    // line.
    return close == std::string_view::npos ? std::string_view{} : exec.substr(1, close - 1);
  }
  return exec.substr(0, exec.find(' '));
}

// Keeps the space before the arguments, so fix_exec can append them directly: "/usr/bin/halvo
// --tray" gives " --tray".
std::string_view exec_arguments(std::string_view exec) {
  if (exec.starts_with('"')) {
    const std::size_t close = exec.find('"', 1);
    return close == std::string_view::npos ? std::string_view{} : exec.substr(close + 1);
  }
  const std::size_t space = exec.find(' ');
  return space == std::string_view::npos ? std::string_view{} : exec.substr(space);
}

// Without quotes exec_program would cut a path at its first space. Paths holding a double quote
// are refused earlier, in ensure_entry.
std::string exec_word(const std::string& program) {
  return program.find(' ') == std::string::npos ? program : "\"" + program + "\"";
}

// Compares whole items, so a longer name containing this one does not count. In "a,
// org_kde_kwin_fake_input" the first pass drops "a," and the second trims the space and matches.
bool lists_fake_input(std::string_view value) {
  while (!value.empty()) {
    const std::size_t comma = value.find(',');
    std::string_view item = value.substr(0, comma);
    while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
    while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
    if (item == kFakeInput) return true;
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  return false;
}

std::string minimal_entry(const std::string& program) {
  return std::string(kGroup) + "\nType=Application\nName=Halvo\nExec=" + exec_word(program) + "\nNoDisplay=true\n" +
         std::string(kInterfaces) + "=" + kFakeInput + "\n";
}

std::string join(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  return text;
}

}  // namespace

namespace {

// The [Desktop Entry] group's lines [begin, end) and the keys that matter in it.
struct Group {
  // begin is the header's index and end is one past the group's last line, so inserting at end
  // appends to the group.
  std::size_t begin = 0;
  std::size_t end = 0;
  std::optional<std::size_t> exec;
  std::optional<std::size_t> interfaces;
};

std::optional<Group> find_group(const std::vector<std::string>& lines) {
  Group group;
  while (group.begin < lines.size() && lines[group.begin] != kGroup) ++group.begin;
  if (group.begin == lines.size()) return std::nullopt;
  group.end = group.begin + 1;
  while (group.end < lines.size() && !lines[group.end].starts_with('[')) ++group.end;
  // Stops at the group's end because other groups can have an Exec of their own. For a repeated
  // key, the last index stays.
  for (std::size_t i = group.begin + 1; i < group.end; ++i) {
    if (key_of(lines[i]) == "Exec") group.exec = i;
    if (key_of(lines[i]) == kInterfaces) group.interfaces = i;
  }
  return group;
}

// Makes Exec start `program`, keeping its arguments; false when it did already.
bool fix_exec(std::vector<std::string>& lines, Group& group, const std::string& program) {
  if (group.exec && exec_program(value_of(lines[*group.exec])) == program) return false;
  const std::string arguments = group.exec ? std::string(exec_arguments(value_of(lines[*group.exec]))) : std::string();
  const std::string line = "Exec=" + exec_word(program) + arguments;
  if (group.exec) {
    lines[*group.exec] = line;
    return true;
  }
  lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(group.end), line);
  if (group.interfaces && *group.interfaces >= group.end) ++*group.interfaces;
  // Keeps end behind the new line: with end at 3, Exec lands at 3 and a missing interfaces line
  // then goes in at 4.
  ++group.end;
  return true;
}

// Adds fake input to the interfaces the entry lists; false when it was listed.
bool fix_interfaces(std::vector<std::string>& lines, const Group& group) {
  if (!group.interfaces) {
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(group.end), std::string(kInterfaces) + "=" + kFakeInput);
    return true;
  }
  std::string& line = lines[*group.interfaces];
  // Tested before trimming, so a line that already lists the name stays untouched. Otherwise "=a,
  // " is cut to "=a" and gains a comma and the name; an empty value gains the name alone.
  if (lists_fake_input(value_of(line))) return false;
  while (!line.empty() && (line.back() == ',' || line.back() == ' ')) line.pop_back();
  line += value_of(line).empty() ? kFakeInput : std::string(",") + kFakeInput;
  return true;
}

// An unset, empty or relative variable is passed over; the empty path tells ensure_entry to give
// up.
std::filesystem::path applications_folder() {
  const char* data_home = std::getenv("XDG_DATA_HOME");
  const char* home = std::getenv("HOME");
  if (data_home != nullptr && data_home[0] == '/') return std::filesystem::path(data_home) / "applications";
  if (home != nullptr && home[0] == '/') return std::filesystem::path(home) / ".local/share/applications";
  return {};
}

}  // namespace

std::optional<std::string> entry_with_fake_input(const std::optional<std::string>& current,
                                                 const std::string& program) {
  if (!current) return minimal_entry(program);
  std::vector<std::string> lines = split_lines(*current);
  auto group = find_group(lines);
  if (!group) return minimal_entry(program);
  // Both results are stored before the test, since a direct || would skip the interfaces whenever
  // Exec had changed.
  const bool exec_changed = fix_exec(lines, *group, program);
  const bool interfaces_changed = fix_interfaces(lines, *group);
  if (!exec_changed && !interfaces_changed) return std::nullopt;
  return join(lines);
}

bool ensure_entry(std::string& failure) {
  std::error_code error;
  const std::filesystem::path program = std::filesystem::canonical("/proc/self/exe", error);
  if (error) {
    failure = "the program's own path is unknown: " + error.message();
    return false;
  }
  // KWin splits Exec without unescaping: a path it would split differently cannot be vouched for.
  if (program.string().find_first_of("\"\\`$%\n'") != std::string::npos) {
    failure = "the program's path holds characters a desktop entry cannot name: " + program.string();
    return false;
  }
  const std::filesystem::path applications = applications_folder();
  if (applications.empty()) {
    failure = "neither XDG_DATA_HOME nor HOME names a folder";
    return false;
  }
  const std::filesystem::path file = applications / kEntryFile;
  std::optional<std::string> current;
  std::string text;
  // A failed read without a message counts as no file and leads to a minimal entry. With a message
  // the function stops, so an entry that could not be read is not overwritten.
  if (read_limited(file, kMaxEntry, text, failure)) {
    current = std::move(text);
  } else if (!failure.empty()) {
    return false;
  }
  const auto updated = entry_with_fake_input(current, program.string());
  if (!updated) return true;
  return write_atomic(file, *updated, failure);
}

}  // namespace halvo::input::wayland::kwin
