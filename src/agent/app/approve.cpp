#include "agent/app/approve.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <istream>
#include <ostream>

#include "agent/l10n/l10n.h"
#include "agent/reopen/reopen_request.h"
#include "agent/server/terminal_prompt.h"

namespace halvo::app {
namespace {

// The reply to "approve": a name of at most a few hundred bytes, escaped in JSON.
constexpr std::size_t kLongestReply = 8192;

std::string spaced(std::string_view code) {
  std::string out;
  for (char c : code) {
    if (out.size() == 3) out += ' ';
    out += c;
  }
  return out;
}

}  // namespace

std::string printable(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    const bool c1 = c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                    static_cast<unsigned char>(text[i + 1]) <= 0x9F;
    if (c < 0x20 || c == 0x7F) {
      out += '?';
    } else if (c1) {
      out += '?';
      ++i;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

bool says_yes(std::string_view typed) {
  constexpr std::string_view kSpace = " \t\r\n";
  const auto first = typed.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return false;
  typed = typed.substr(first, typed.find_last_not_of(kSpace) - first + 1);
  std::string word;
  for (char c : typed) word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return word == "y" || word == "yes" || word == "e" || word == "evet";
}

int run_approve(const std::filesystem::path& data_dir, std::istream& in, std::ostream& out) {
  const auto reply = reopen::exchange(data_dir, "approve", kLongestReply);
  if (!reply) {
    out << l10n::text("Halvo çalışmıyor.", "Halvo is not running.") << '\n';
    return 1;
  }
  const auto pending = server::parse_pending(*reply);
  if (!pending) {
    out << l10n::text("Yanıt bekleyen bağlantı isteği yok.", "No connection request is waiting for an answer.") << '\n';
    return 1;
  }
  const std::string name = printable(pending->phone_name);
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(pending->left).count();
  if (l10n::text("tr", "en") == "tr") {
    out << "«" << name << "» bağlanmak istiyor. Kod: " << spaced(printable(pending->code))
        << " (kalan süre: " << seconds
        << " sn). Telefonda da aynı kod görünüyorsa onaylayın. Onaylıyor musunuz? [e/H] ";
  } else {
    out << "«" << name << "» wants to connect. Code: " << spaced(printable(pending->code)) << " (" << seconds
        << " s left). Approve if the same code is shown on the phone. Approve? [y/N] ";
  }
  out.flush();
  std::string typed;
  std::getline(in, typed);
  const bool yes = says_yes(typed);
  const auto taken = reopen::exchange(data_dir, "answer " + std::to_string(pending->id) + (yes ? " yes" : " no"), 16);
  if (taken != "ok") {
    out << l10n::text("İstek artık açık değil: süresi doldu ya da telefon vazgeçti.",
                      "The request is no longer open: it ran out or the phone withdrew it.")
        << '\n';
    return 1;
  }
  out << (yes ? l10n::text("Onaylandı.", "Approved.") : l10n::text("Reddedildi.", "Declined.")) << '\n';
  return 0;
}

}  // namespace halvo::app
