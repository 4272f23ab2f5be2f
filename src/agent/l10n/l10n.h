#pragma once
// The two interface languages. Every text exists as a Turkish and an English literal written where it
// is used; `text` picks one according to the process-wide choice, the HALVO_LANGUAGE variable or the
// system's preferred language, in that order. Texts for the phone are written in Turkish and mapped
// just before sending (`protocol_text`).

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/platform.h"

namespace halvo::l10n {

inline constexpr std::uint8_t kAutomatic = 0;
inline constexpr std::uint8_t kTurkish = 1;
inline constexpr std::uint8_t kEnglish = 2;

// Written by the interface thread, read from every thread (network tasks included); a single byte so
// that a reader sees either the old or the new choice.
extern std::atomic<std::uint8_t> LANGUAGE;

// Exactly "tr" or "en" chooses that language; anything else, or nothing, returns to automatic.
void set_language(std::optional<std::string_view> code);

// Returns one of its two arguments (no copy), so the result lives as long as the chosen argument.
std::string_view text(std::string_view tr, std::string_view en);

// Whether the system prefers Turkish. Computed once per process (it starts a program) and cached.
bool system_is_turkish();

// The lock-out notice for a phone refused by the pairing limits.
std::string pairing_wait(unsigned minutes);

// A Turkish message for the phone in the current language; messages it does not know, byte for byte,
// are returned unchanged.
std::string protocol_text(std::string_view message);

// The one sentence shown when start-up fails, chosen by what the error is or wraps; those about the
// credential store name the platform's own.
std::string startup_error(const core::Error& error, core::OperatingSystem platform = core::kPlatform);

}  // namespace halvo::l10n
