// Compiled, not run, by the DroppedResult tests: with DROP_<kind> defined it drops one kind of
// result, which must not compile; with none defined it must.

#include "agent/updater/platform.h"
#include "core/error.h"
#include "update/error.h"

halvo::core::Result<void> save();
halvo::update::Result<int> verify();
halvo::updater::Outcome<void> preflight();

void callers() {
#if defined(DROP_core)
  save();
#elif defined(DROP_update)
  verify();
#elif defined(DROP_updater)
  preflight();
#else
  if (!save() || !verify()) return;
  (void)preflight();  // kept by a cast: the way to ignore a result on purpose
#endif
}
