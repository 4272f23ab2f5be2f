#include "agent/l10n/system_language.h"

#include <cstdlib>

#include "agent/l10n/l10n.h"

namespace halvo::l10n {
namespace {

// A language tag in the printed list is made of ASCII letters and hyphens; the underscore is kept
// inside a run too, so that a locale-style entry such as "tr_TR" is read whole and, not being a
// language tag, is not taken for Turkish.
bool is_tag_character(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_'; }

// Strict UTF-8 as the platform's string conversion checks it: no overlong forms, no surrogates,
// nothing past U+10FFFF.
bool is_valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    std::size_t len = 0;
    unsigned lo = 0x80, hi = 0xBF;
    if (b < 0x80) {
      ++i;
      continue;
    }
    if (b >= 0xC2 && b <= 0xDF) len = 2;
    else if (b >= 0xE0 && b <= 0xEF) {
      len = 3;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      len = 4;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    } else return false;
    if (i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      const auto c = static_cast<unsigned char>(s[i + k]);
      const unsigned min = k == 1 ? lo : 0x80, max = k == 1 ? hi : 0xBF;
      if (c < min || c > max) return false;
    }
    i += len;
  }
  return true;
}

std::optional<std::string_view> env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string_view(value);
}

}  // namespace

std::optional<bool> explicit_turkish(std::uint8_t language, std::optional<std::string_view> halvo_language) {
  if (language == kTurkish) return true;
  if (language == kEnglish) return false;
  if (halvo_language == "tr") return true;
  if (halvo_language == "en") return false;
  return std::nullopt;
}

// The output is meant to be decoded as UTF-8 with invalid bytes replaced, but every byte of a
// multi-byte sequence or of a replacement is outside ASCII, so scanning the raw bytes finds the same
// runs.
bool first_language_run_is_turkish(std::string_view output) {
  std::size_t i = 0;
  while (i < output.size() && !is_tag_character(output[i])) ++i;
  std::size_t end = i;
  while (end < output.size() && is_tag_character(output[end])) ++end;
  const std::string_view run = output.substr(i, end - i);
  if (run.size() == 2) return run == "tr";
  return run.size() > 2 && run.starts_with("tr-");
}

bool locale_is_turkish(const LocaleVars& vars) {
  for (const auto& value : {vars.lc_all, vars.lc_messages, vars.lang}) {
    if (!value || value->empty() || !is_valid_utf8(*value)) continue;
    if (*value == "tr") return true;
    return value->size() > 2 && (value->starts_with("tr_") || value->starts_with("tr-"));
  }
  return false;
}

bool compute_system_is_turkish(const RunTool& run, const LocaleVars& vars) {
  // Where the preference command does not exist (any system but macOS), it fails to start and the
  // locale variables decide, as they would when the command fails on macOS.
  const core::RunResult result = run({"defaults", "read", "-g", "AppleLanguages"});
  if (result.succeeded()) return first_language_run_is_turkish(result.output);
  return locale_is_turkish(vars);
}

bool system_is_turkish() {
  static const bool cached =
      compute_system_is_turkish([](const std::vector<std::string>& argv) { return core::run_program(argv); },
                                LocaleVars{env("LC_ALL"), env("LC_MESSAGES"), env("LANG")});
  return cached;
}

}  // namespace halvo::l10n
