#include "agent/app/update_modes.h"

#include <string>

#include "agent/app/data_dir.h"
#include "core/version.h"
#include "core/log.h"

namespace halvo::app {

void update_self_test(std::ostream& out) {
  out << VERSION << '\n';
  out.flush();
}

core::Result<void> run_update_helper() {
  // The helper writes into the agent's own log, so its failure is visible where the agent's is.
  if (auto dir = data_dir()) log::init_log(*dir);
  core::Error error(core::ErrorKind::Other, "update helper not available in this build");
  log::error("halvo::updater", "güncelleme yardımcısı durdu", {{"error", error.full_text()}});
  return core::fail(std::move(error));
}

}  // namespace halvo::app
