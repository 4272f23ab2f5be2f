#include "agent/announce/properties.h"

#include <algorithm>
#include <string>

#include "agent/l10n/platform_texts.h"
#include "agent/state/app_state.h"

namespace halvo::announce {
namespace {

// The system's policy-denied code: what a missing Local Network permission looks like on macOS.
constexpr std::int32_t kPolicyDenied = -65570;
constexpr std::size_t kMaxEntry = 255;
constexpr std::size_t kMaxRecord = 65535;

bool is_ascii_alnum(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

}  // namespace

Properties properties(const state::AppState& state, bool accessibility_granted) {
  const trust::Identity& identity = state.identity();
  Properties props = state.advertised_locks();
  props["id"] = identity.device_id;
  props["fp"] = identity.fingerprint;
  props["ver"] = "1";
  props["name"] = identity.device_name;
  props["accepting"] = state.admitted() && accessibility_granted ? "1" : "0";
  props["locks"] = "2";
  return props;
}

core::Result<core::Bytes> encode_txt(const Properties& properties) {
  if (properties.empty()) return core::Bytes{0};
  const std::string client(l10n::discovery_client());
  core::Bytes record;
  for (const auto& [key, value] : properties) {
    std::size_t length = key.size() + 1 + value.size();
    if (length > kMaxEntry) return core::fail(core::ErrorKind::Other, client + " TXT entry exceeds 255 bytes");
    record.push_back(static_cast<std::uint8_t>(length));
    record.insert(record.end(), key.begin(), key.end());
    record.push_back('=');
    record.insert(record.end(), value.begin(), value.end());
  }
  if (record.size() > kMaxRecord) return core::fail(core::ErrorKind::Other, client + " TXT record exceeds 65535 bytes");
  return record;
}

std::string sanitize(std::string_view text) {
  std::string out;
  bool in_sequence = false;  // inside a multi-byte UTF-8 character, which already gave its hyphen
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if (is_ascii_alnum(c)) {
      out.push_back(ch);
      in_sequence = false;
    } else if (!(in_sequence && is_continuation(c))) {
      out.push_back('-');
      in_sequence = c >= 0xC0;
    }
  }
  auto first = out.find_first_not_of('-');
  if (first == std::string::npos) return "Halvo";
  auto last = out.find_last_not_of('-');
  return out.substr(first, std::min(last - first + 1, kMaxInstanceName));
}

std::string instance_name(std::string_view device_name) { return sanitize("Halvo-" + std::string(device_name)); }

std::string result_text(std::int32_t code, core::OperatingSystem platform) {
  // Only macOS has the Local Network permission that this code stands for.
  if (platform == core::OperatingSystem::Macos && code == kPolicyDenied) {
    return "Bonjour Local Network access denied (" + std::to_string(code) + ")";
  }
  return std::string(l10n::discovery_client(platform)) + " error " + std::to_string(code);
}

}  // namespace halvo::announce
