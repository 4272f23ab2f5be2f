#pragma once
// The agent's log: plain-text lines appended to a file, one per event:
//
//   2026-12-16T21:00:00.123456Z  INFO halvo::server: kontrol bağlantısı kapandı peer=10.0.0.2:5123 reason=closed
//
// Events below the filter are dropped before any formatting. Until a writer is installed (init_log)
// every event is discarded.
//
// Filter directives (HALVO_LOG, comma separated): a bare level sets the default ("debug"), and
// "target=level" sets the level for a target and every target below it ("halvo::server=debug" also
// covers "halvo::server::tls"). The most specific target wins. Levels: off, error, warn, info, debug,
// trace. An invalid value is ignored and the default "info" applies.
//   HALVO_LOG=info,halvo::server=debug

#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>

namespace halvo::log {

enum class Level { Error = 1, Warn, Info, Debug, Trace };

struct Field {
  std::string_view name;
  std::string value;
};

// Whether an event of this level and target would be written.
bool enabled(Level level, std::string_view target);

// Writes one event when the filter lets it through. Safe from any thread; lines never interleave.
void event(Level level, std::string_view target, std::string_view message, std::initializer_list<Field> fields = {});

inline void error(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) {
  event(Level::Error, target, message, fields);
}
inline void warn(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) {
  event(Level::Warn, target, message, fields);
}
inline void info(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) {
  event(Level::Info, target, message, fields);
}
inline void debug(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) {
  event(Level::Debug, target, message, fields);
}

// Opens (appending, creating for this user alone, 0600) `halvo.log` in `data_dir` and installs it as
// the process-wide writer with the filter from HALVO_LOG, else "info". Never fails: when the file
// cannot be opened nothing is installed. A second call keeps the first writer.
void init_log(const std::filesystem::path& data_dir);

}  // namespace halvo::log
