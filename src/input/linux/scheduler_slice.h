#pragma once
// A thread's slice under the kernel's fair scheduler: how long it may run before a task woken on
// the same processor gets its turn. The kernel lets the running task finish its slice first (about
// 3 ms on an 8-processor machine), and a thread that asks for a shorter one runs ahead of it when
// woken. Asking needs no privilege for the process's own threads. Kernels before 6.12 have no slice
// per thread: they take the request and keep their default.

#include <cstdint>
#include <optional>

namespace halvo::input {

// The shortest slice the kernel grants: 0.1 ms.
inline constexpr std::uint64_t kShortestSliceNs = 100'000;

// `thread` is a thread id of this process, or 0 for the calling thread. Nothing when the kernel
// refuses to tell.
std::optional<std::uint64_t> scheduler_slice(long thread);

// Leaves the thread's policy and nice value as they are. False for a thread outside the fair
// scheduler (a real-time one, say) and when the kernel refuses.
bool set_scheduler_slice(long thread, std::uint64_t slice_ns);

}  // namespace halvo::input
