#pragma once
// The computer's user-visible name: the pretty host name that the desktop's settings set
// (PRETTY_HOSTNAME in /etc/machine-info), else the POSIX host name. The identity and the
// announcement show it to the phone.

#include <optional>
#include <string>
#include <string_view>

namespace halvo::trust {

// The name, or nullopt when the system gives none.
std::optional<std::string> system_name();

// The value of PRETTY_HOSTNAME in the text of a machine-info file (an environment-style file of
// KEY=VALUE lines with shell quoting), untrimmed; nullopt when the key is not set.
std::optional<std::string> parse_pretty_hostname(std::string_view machine_info);

// The rule for choosing: the pretty name trimmed, when not blank; else the host name as it is, when
// it is valid UTF-8 and not blank; else nullopt.
std::optional<std::string> choose(const std::optional<std::string>& pretty_name,
                                  const std::optional<std::string>& host_name);

}  // namespace halvo::trust
