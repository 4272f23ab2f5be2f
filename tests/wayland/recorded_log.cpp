/*
 * Collects what the linked Wayland backend logs in one process-wide list that module_logged()
 * searches. A mutex guards both sides, so tests can poll during logging; lines stay from one test
 * to the next.
 */
#include "wayland/recorded_log.h"

#include <mutex>
#include <string>
#include <vector>

#include "input/linux/wayland/module.h"

namespace halvo {
namespace {

std::mutex LOG_MUTEX;
std::vector<std::string> LOGGED;

}  // namespace

namespace input::wayland {

void log_event(log::Level, std::string_view message, std::string_view error) {
  std::lock_guard lock(LOG_MUTEX);
  LOGGED.push_back(std::string(message) + ": " + std::string(error));
}

}  // namespace input::wayland

bool testing::module_logged(std::string_view part) {
  std::lock_guard lock(LOG_MUTEX);
  for (const auto& line : LOGGED) {
    if (line.find(part) != std::string::npos) return true;
  }
  return false;
}

}  // namespace halvo
