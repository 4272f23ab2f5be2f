#pragma once
// Counts every call of the global operator new in this benchmark binary, so a benchmark can report how
// many heap allocations one operation costs. The count is process-wide: only read it around code that
// runs on the calling thread alone.

#include <cstdint>

namespace halvo::bench {

std::uint64_t allocations();

}  // namespace halvo::bench
