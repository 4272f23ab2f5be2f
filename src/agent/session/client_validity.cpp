#include "agent/session/client_validity.h"

namespace halvo::session {

bool has_control_character(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7F) return true;
    // U+0080–U+009F are encoded as 0xC2 0x80–0xC2 0x9F. In valid UTF-8 0xC2 is always a lead byte, so
    // looking at the pair is enough.
    if (byte == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

bool valid_client(std::string_view client_id, std::string_view client_name) {
  if (client_id.empty() || client_id.size() > kMaxClientIdBytes) return false;
  if (client_name.size() > kMaxClientNameBytes) return false;
  return !has_control_character(client_id) && !has_control_character(client_name);
}

}  // namespace halvo::session
