#include "input/linux/scheduler_slice.h"

#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace halvo::input {
namespace {

// The kernel's struct sched_attr in its first version, the one every kernel with the call accepts.
// glibc has no wrapper for these calls, and its headers name the struct only in newer releases.
struct SchedulerAttributes {
  std::uint32_t size = sizeof(SchedulerAttributes);
  std::uint32_t policy = 0;
  std::uint64_t flags = 0;
  std::int32_t nice = 0;
  std::uint32_t priority = 0;
  std::uint64_t runtime = 0;  // for the fair policy: the slice, in nanoseconds
  std::uint64_t deadline = 0;
  std::uint64_t period = 0;
};
static_assert(sizeof(SchedulerAttributes) == 48, "SCHED_ATTR_SIZE_VER0");

constexpr std::uint64_t kResetOnFork = 0x01;  // SCHED_FLAG_RESET_ON_FORK

std::optional<SchedulerAttributes> attributes(long thread) {
  SchedulerAttributes read;
  if (::syscall(SYS_sched_getattr, thread, &read, sizeof read, 0) != 0) return std::nullopt;
  return read;
}

}  // namespace

std::optional<std::uint64_t> scheduler_slice(long thread) {
  const std::optional<SchedulerAttributes> current = attributes(thread);
  if (!current) return std::nullopt;
  return current->runtime;
}

bool set_scheduler_slice(long thread, std::uint64_t slice_ns) {
  std::optional<SchedulerAttributes> changed = attributes(thread);
  if (!changed || (changed->policy != SCHED_OTHER && changed->policy != SCHED_BATCH)) return false;
  changed->size = sizeof(SchedulerAttributes);
  changed->flags &= kResetOnFork;  // of the flags the kernel reports, the only one to hand back as it was
  changed->runtime = slice_ns;
  return ::syscall(SYS_sched_setattr, thread, &*changed, 0) == 0;
}

}  // namespace halvo::input
