/*
 * Generates the start-at-login entries and keeps the autostart file in step with the user's
 * choice. The executable's path is first made valid UTF-8 and then escaped for the target format,
 * as XML for the property list or in two layers for the desktop entry. Writing the entry and
 * checking it both go through autostart_exec(), so the check can compare text instead of parsing
 * it. The overloads without paths look up the configuration folder and the running program, then
 * call the ones that take them.
 */
#include "agent/system/permissions.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <system_error>

#include "agent/l10n/l10n.h"
#include "core/files.h"

namespace halvo::permissions {
namespace {

// Characters that make the Desktop Entry format require a quoted argument.
// A desktop entry of a few lines; a larger one is not ours.
constexpr std::size_t kMaxAutostartBytes = 64 * 1024;
// One of these anywhere puts the whole argument in quotes. The percent sign is absent because it
// is doubled later, quoted or not.
constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";

// The lead byte gives the expected length (0 for a byte that cannot start a sequence), and the
// following bytes must carry the continuation bits 10. Valid sequences are copied unchanged, so a
// path that is already valid UTF-8 comes out as it went in.
std::string replace_invalid_utf8(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    const std::size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 0;
    // Tested before the loop below reads ahead, so a sequence cut off by the end of the text
    // counts as invalid and is not read past the end.
    bool valid = length > 0 && i + length <= text.size();
    for (std::size_t k = 1; valid && k < length; ++k) valid = (static_cast<unsigned char>(text[i + k]) >> 6) == 0x2;
    if (valid) {
      out.append(text.substr(i, length));
      i += length;
    } else {
      out += "\xEF\xBF\xBD";
      // Skips one byte, not the expected length, so that a good character after a broken lead byte
      // survives: C3 followed by "(" becomes U+FFFD and "(".
      ++i;
    }
  }
  return out;
}

}  // namespace

bool background_start(std::span<const std::string> args) {
  return std::find(args.begin(), args.end(), "--background") != args.end();
}

std::string xml_escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

// The path is the one variable part, so it alone is repaired and escaped; the order matters little
// to the markup, but both are needed for a file that declares UTF-8 to parse.
std::string launch_agent_text(std::string_view executable) {
  const std::string label(kLaunchLabel);
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
         "<plist version=\"1.0\"><dict>\n"
         "<key>Label</key><string>" +
         label +
         "</string>\n"
         "<!-- Attribute this background item to Halvo instead of the signing certificate's owner. -->\n"
         "<key>AssociatedBundleIdentifiers</key><array><string>" +
         std::string(kBundleId) +
         "</string></array>\n"
         "<key>ProgramArguments</key><array><string>" +
         xml_escape(replace_invalid_utf8(executable)) +
         "</string><string>--background</string></array>\n"
         "<key>RunAtLoad</key><true/>\n"
         "</dict></plist>";
}

std::string desktop_exec_argument(std::string_view argument) {
  std::string quoted;
  // An empty argument has no reserved character but still needs its quotes, or it would vanish
  // from the command line.
  if (argument.find_first_of(kReserved) == std::string_view::npos && !argument.empty()) {
    quoted = argument;
  } else {
    quoted = "\"";
    for (char c : argument) {
      // Inside double quotes these four keep a special meaning and need a backslash; the other
      // reserved characters are covered by the quotes themselves.
      if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
      quoted += c;
    }
    quoted += '"';
  }
  // Field codes start with '%', and the key's value is itself an escaped string.
  std::string value;
  // This second layer runs over the finished quoted text, so the backslashes added above are
  // doubled here. /opt/a$b first becomes "/opt/a\$b" and then "/opt/a\\$b", while /opt/50% stays
  // unquoted and becomes /opt/50%%.
  for (char c : quoted) {
    if (c == '%') value += "%%";
    else if (c == '\\') value += "\\\\";
    else if (c == '\n') value += "\\n";
    else if (c == '\t') value += "\\t";
    else if (c == '\r') value += "\\r";
    else value += c;
  }
  return value;
}

std::string autostart_exec(std::string_view executable) {
  return desktop_exec_argument(replace_invalid_utf8(executable)) + " --background";
}

std::string autostart_text(std::string_view executable) {
  return "[Desktop Entry]\nType=Application\nName=Halvo\nExec=" + autostart_exec(executable) +
         "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
}

std::filesystem::path autostart_path(const std::filesystem::path& config_home) {
  return config_home / "autostart" / (std::string(kLaunchLabel) + ".desktop");
}

core::Result<void> set_launch_on_login(bool on, const std::filesystem::path& config_home,
                                       const std::filesystem::path& executable) {
  const auto path = autostart_path(config_home);
  if (auto made = core::create_dirs(path.parent_path()); !made) return made;
  if (on) return core::write_atomic(path, autostart_text(executable.string()));
  std::error_code error;
  // Removing a missing file returns false without setting the error, which is why switching off
  // twice succeeds.
  std::filesystem::remove(path, error);
  if (error) return core::fail(core::Error::os(error, "başlangıç kaydı silinemedi"));
  return {};
}

bool launch_on_login_enabled(const std::filesystem::path& config_home, const std::filesystem::path& executable) {
  auto text = core::read_file_limited(autostart_path(config_home), kMaxAutostartBytes);
  // Any failed read, including that of a file over the limit, is reported as not enabled.
  if (!text) return false;
  // Must be built just as autostart_text() builds it. An entry left by a copy of the program in
  // another folder differs in this line and therefore reads as off.
  const std::string line = "Exec=" + autostart_exec(executable.string());
  std::size_t start = 0;
  while (start < text->size()) {
    std::size_t end = text->find('\n', start);
    // A last line without a newline ends at the end of the text and is compared like the others.
    if (end == std::string::npos) end = text->size();
    if (std::string_view(*text).substr(start, end - start) == line) return true;
    start = end + 1;
  }
  return false;
}

std::optional<std::filesystem::path> config_home() {
  // A relative value is ignored, as the XDG rules ask, and the lookup goes on with HOME.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') return xdg;
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') {
    return std::filesystem::path(home) / ".config";
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> current_executable() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::nullopt;
  return path;
}

core::Result<void> set_launch_on_login(bool on) {
  const auto config = config_home();
  if (!config) return core::fail(core::ErrorKind::Other, "ev klasörü yok");
  const auto executable = current_executable();
  if (!executable) return core::fail(core::ErrorKind::Other, "çalışan programın yolu bulunamadı");
  return set_launch_on_login(on, *config, *executable);
}

bool launch_on_login_enabled() {
  const auto config = config_home();
  const auto executable = current_executable();
  return config && executable && launch_on_login_enabled(*config, *executable);
}

std::string accessibility_text(bool trusted) {
  if (trusted) {
    return std::string(l10n::text("Halvo klavye ve fare girdisi gönderebiliyor; ek bir izin gerekmiyor.",
                                  "Halvo can send keyboard and pointer input; no further permission is needed."));
  }
  return std::string(l10n::text(
      "Halvo girdi gönderemiyor. Telefonla kontrol için XTest uzantısı olan bir X11 oturumu ya da GNOME, KDE "
      "Plasma veya sway gibi bir Wayland masaüstü (gerekirse xdg-desktop-portal ile) gerekir; neyin eksik olduğu "
      "halvo.log dosyasında yazılı.",
      "Halvo cannot send input. Phone control needs an X11 session with the XTest extension or a GNOME, KDE "
      "Plasma or sway Wayland desktop (with xdg-desktop-portal if needed); halvo.log says what is missing."));
}

}  // namespace halvo::permissions
