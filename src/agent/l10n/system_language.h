#pragma once
// The decisions behind the language choice, kept free of process state so that they can be tested:
// callers pass in what the environment and the preference command said.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/process.h"

namespace halvo::l10n {

// Starts a program with an argument vector and returns what it did; core::run_program in production.
using RunTool = std::function<core::RunResult(const std::vector<std::string>&)>;

// The locale variables in the order they are consulted; nullopt for an unset variable.
struct LocaleVars {
  std::optional<std::string_view> lc_all;
  std::optional<std::string_view> lc_messages;
  std::optional<std::string_view> lang;
};

// The choice made without asking the system: true for Turkish, false for English, nullopt when the
// system has to decide. `halvo_language` is HALVO_LANGUAGE's value, nullopt when unset.
std::optional<bool> explicit_turkish(std::uint8_t language, std::optional<std::string_view> halvo_language);

// Reads the printed list of preferred languages: only its first run of ASCII letters, hyphens and
// underscores counts, and it is Turkish when it is "tr" or begins with "tr-".
bool first_language_run_is_turkish(std::string_view output);

// The first set, valid UTF-8, non-empty variable decides: "tr", or a value beginning with "tr_" or
// "tr-", is Turkish.
bool locale_is_turkish(const LocaleVars& vars);

// Asks the preference command through `run`; when it cannot answer, the locale variables decide.
bool compute_system_is_turkish(const RunTool& run, const LocaleVars& vars);

}  // namespace halvo::l10n
