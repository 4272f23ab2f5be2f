/*
 * Keeps the stored name, the retry rule and the user's sentence of each failure kind in one
 * constant table. Lookups by kind index the table directly, while parsing a stored name scans it,
 * so a name written through one path is read back through the other.
 */
#include "agent/updater/failure.h"

#include <array>

#include "agent/l10n/l10n.h"

namespace halvo::updater {
namespace {

struct Row {
  Failure kind;
  std::string_view name;
  bool retried;
  std::string_view tr;
  std::string_view en;
};

// Rows must stand in the order of the enumerators in failure.h, because row() uses the
// enumerator's value as the index: Disk has the value 2 and finds the third row. A new kind needs
// its row at the same position and a larger array size.
constexpr std::array<Row, 8> kRows{{
    {Failure::Network, "network", true, "İnternet bağlantınızı kontrol edin.",
     "Please check your internet connection."},
    {Failure::Verification, "verification", true, "İndirilen dosya eksik ya da hatalı geldi.",
     "The downloaded file was incomplete or damaged."},
    {Failure::Disk, "disk", true, "Bilgisayarınızda yeterli boş alan olduğundan emin olun.",
     "Make sure your computer has enough free space."},
    {Failure::MoveToApplications, "move-to-applications", false, "Halvo'u Uygulamalar klasörüne taşıyıp oradan açın.",
     "Move Halvo to your Applications folder and open it from there."},
    {Failure::ReadOnlyLocation, "read-only-location", false,
     "Halvo'un bulunduğu klasörde değişiklik yapma izniniz yok.",
     "You don't have permission to change the folder Halvo is in."},
    {Failure::DevelopmentBuild, "development-build", false, "Bu Halvo kopyası kendini güncelleyemiyor.",
     "This copy of Halvo can't update itself."},
    {Failure::NotInstalled, "not-installed", false, "Halvo'u web sitemizdeki kurulum dosyasıyla yeniden kurun.",
     "Reinstall Halvo using the installer from our website."},
    {Failure::Install, "install", true, "Kurulum tamamlanamadı.", "The installation couldn't be completed."},
}};

const Row& row(Failure failure) { return kRows[static_cast<std::size_t>(failure)]; }

}  // namespace

std::string_view name(Failure failure) { return row(failure).name; }

// The match is exact, so "Disk" with a capital letter or an empty string gives nothing.
std::optional<Failure> parse_failure(std::string_view name) {
  for (const Row& r : kRows) {
    if (r.name == name) return r.kind;
  }
  return std::nullopt;
}

bool is_retried(Failure failure) { return row(failure).retried; }

std::string_view message(Failure failure) { return l10n::text(row(failure).tr, row(failure).en); }

}  // namespace halvo::updater
