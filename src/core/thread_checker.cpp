/*
 * Ends a Debug build when ThreadChecker::check fails: one fputs names both threads on stderr, then
 * abort() stops the process.
 */
#include "core/thread_checker.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace halvo::core {

#ifndef NDEBUG
void ThreadChecker::fail(std::thread::id owner, std::thread::id caller) {
  std::ostringstream message;
  message << "halvo: used on thread " << caller << ", owned by thread " << owner << '\n';
  std::fputs(message.str().c_str(), stderr);
  std::abort();
}
#endif

}  // namespace halvo::core
