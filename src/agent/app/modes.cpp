/*
 * Turns the arguments and one environment value into the decisions the start-up acts on.
 * select_mode looks at the first argument alone, start_flags searches them all, and lock_wait
 * converts the resulting flags into a waiting time. no_tray_requested rests on the UTF-8 check
 * made by classify and valid_utf8.
 */
#include "agent/app/modes.h"

#include <algorithm>
#include <cstdint>
#include <string_view>

namespace halvo::app {
namespace {

bool has_arg(std::span<const std::string> args, std::string_view flag) {
  return std::any_of(args.begin(), args.end(), [&](const std::string& a) { return a == flag; });
}

// Length of the UTF-8 sequence starting with `lead` and the allowed range of its second byte, which
// rules out overlong forms, surrogates and code points above U+10FFFF.
struct Lead {
  int length = 0;
  std::uint8_t second_min = 0x80;
  std::uint8_t second_max = 0xBF;
};

// Length 0 marks a byte that cannot start a sequence: 0x80 to 0xC1 and 0xF5 to 0xFF.
Lead classify(std::uint8_t b) {
  if (b < 0x80) return {1};
  if (b >= 0xC2 && b <= 0xDF) return {2};
  if (b == 0xE0) return {3, 0xA0, 0xBF};
  if (b == 0xED) return {3, 0x80, 0x9F};
  if (b >= 0xE1 && b <= 0xEF) return {3};
  if (b == 0xF0) return {4, 0x90, 0xBF};
  if (b >= 0xF1 && b <= 0xF3) return {4};
  if (b == 0xF4) return {4, 0x80, 0x8F};
  return {0};
}

// For ED A0 80, a surrogate, the lead ED caps the second byte at 9F, so A0 is refused.
bool valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const Lead lead = classify(static_cast<std::uint8_t>(s[i]));
    // Keeps the inner loop inside the string: a lone E2 82 gives 0 + 3 > 2 and fails here.
    if (lead.length == 0 || i + static_cast<std::size_t>(lead.length) > s.size()) return false;
    for (int k = 1; k < lead.length; ++k) {
      const auto b = static_cast<std::uint8_t>(s[i + static_cast<std::size_t>(k)]);
      const std::uint8_t lo = k == 1 ? lead.second_min : 0x80;
      const std::uint8_t hi = k == 1 ? lead.second_max : 0xBF;
      if (b < lo || b > hi) return false;
    }
    i += static_cast<std::size_t>(lead.length);
  }
  return true;
}

}  // namespace

Mode select_mode(std::span<const std::string> args) {
  if (args.empty()) return Mode::Agent;
  if (args.front() == "--update-self-test") return Mode::UpdateSelfTest;
  if (args.front() == "--update-helper") return Mode::UpdateHelper;
  if (args.front() == "approve") return Mode::Approve;
  return Mode::Agent;
}

StartFlags start_flags(std::span<const std::string> args) {
  StartFlags flags;
  flags.after_update = has_arg(args, "--after-update");
  // An update implies a restart, so lock_wait needs to test only this flag.
  flags.restart = flags.after_update || has_arg(args, "--moved-from");
  return flags;
}

std::chrono::milliseconds lock_wait(StartFlags flags) {
  return flags.restart ? std::chrono::seconds(15) : std::chrono::milliseconds(0);
}

// The null test must come first, as a string_view cannot be made from a null pointer.
bool no_tray_requested(const char* value) { return value != nullptr && valid_utf8(value); }

}  // namespace halvo::app
