#pragma once
// Who a phone says it is must be short and printable: the id becomes a file entry and a lock key, the
// name is shown in windows and logs.

#include <cstddef>
#include <string_view>

namespace halvo::session {

inline constexpr std::size_t kMaxClientIdBytes = 128;
inline constexpr std::size_t kMaxClientNameBytes = 256;
inline constexpr std::size_t kMaxTokenBytes = 128;

// Whether `text` holds a C0 control (U+0000–U+001F), DEL or a C1 control (U+0080–U+009F). `text` is
// valid UTF-8 (the decoder refuses anything else).
bool has_control_character(std::string_view text);

// An id of 1 to 128 bytes and a name of at most 256 bytes (it may be empty), neither with a control
// character.
bool valid_client(std::string_view client_id, std::string_view client_name);

}  // namespace halvo::session
