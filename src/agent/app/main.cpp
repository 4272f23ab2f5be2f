// The program's entry: picks the mode from the first argument and turns a failed start-up into a
// dialog, a line on standard error and status 1.

#include <iostream>
#include <string>
#include <vector>

#include "agent/app/approve.h"
#include "agent/app/data_dir.h"
#include "agent/app/modes.h"
#include "agent/app/run.h"
#include "agent/app/startup_failure.h"
#include "agent/app/update_modes.h"
#include "agent/desktop/dialog.h"

int main(int argc, char** argv) {
  using namespace halvo;
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);

  switch (app::select_mode(args)) {
    case app::Mode::UpdateSelfTest: return app::update_self_test(std::cout, std::cerr) ? 0 : 1;
    case app::Mode::UpdateHelper:
      // The helper logs its own failure; it runs unattended, so no dialog.
      return app::run_update_helper() ? 0 : 1;
    case app::Mode::Approve: {
      auto dir = app::data_dir();
      if (!dir) {
        std::cerr << dir.error().full_text() << '\n';
        return 1;
      }
      return app::run_approve(*dir, std::cin, std::cout);
    }
    case app::Mode::Agent: break;
  }

  auto result = app::run(args);
  if (result) return *result;
  // A stop signal while the dialog waits answers it as dismissing it would.
  auto dialogs = desktop::system_dialogs();
  app::present_startup_error(result.error(), *dialogs, std::cerr);
  return 1;
}
