#include "agent/l10n/l10n.h"

#include <cstdlib>

#include "agent/l10n/system_language.h"

namespace halvo::l10n {

std::atomic<std::uint8_t> LANGUAGE{kAutomatic};

void set_language(std::optional<std::string_view> code) {
  std::uint8_t choice = kAutomatic;
  if (code == "tr") choice = kTurkish;
  if (code == "en") choice = kEnglish;
  LANGUAGE.store(choice, std::memory_order_relaxed);
}

std::string_view text(std::string_view tr, std::string_view en) {
  // HALVO_LANGUAGE is read on every call, like the choice itself, so nothing here is cached but the
  // system's answer.
  const char* variable = std::getenv("HALVO_LANGUAGE");
  const auto chosen = explicit_turkish(LANGUAGE.load(std::memory_order_relaxed),
                                       variable ? std::optional<std::string_view>(variable) : std::nullopt);
  const bool turkish = chosen ? *chosen : system_is_turkish();  // the command runs only when needed
  return turkish ? tr : en;
}

}  // namespace halvo::l10n
