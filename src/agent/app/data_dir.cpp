#include "agent/app/data_dir.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "agent/l10n/l10n.h"

namespace halvo::app {
namespace {

std::optional<std::string> env_value(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

std::optional<std::string> account_home() {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) return std::nullopt;
  if (found->pw_dir == nullptr) return std::nullopt;
  return std::string(found->pw_dir);
}

}  // namespace

std::optional<std::filesystem::path> data_dir_for(const DirEnvironment& env) {
  // A relative XDG_DATA_HOME is invalid by the XDG rules and would depend on the working directory.
  if (env.xdg_data_home && std::filesystem::path(*env.xdg_data_home).is_absolute()) {
    return std::filesystem::path(*env.xdg_data_home) / kDataDirName;
  }
  std::optional<std::string> home = env.home;
  if (!home || home->empty()) home = env.account_home;
  if (!home || home->empty()) return std::nullopt;
  return std::filesystem::path(*home) / ".local" / "share" / kDataDirName;
}

core::Result<std::filesystem::path> data_dir() {
  DirEnvironment env{env_value("XDG_DATA_HOME"), env_value("HOME"), std::nullopt};
  // The account database is asked only when the environment does not answer.
  auto dir = data_dir_for(env);
  if (!dir) {
    env.account_home = account_home();
    dir = data_dir_for(env);
  }
  if (!dir) {
    return core::fail(core::ErrorKind::Other,
                      std::string(l10n::text("Uygulama klasörü oluşturulamadı.", "Could not create the app folder.")));
  }
  return *dir;
}

}  // namespace halvo::app
