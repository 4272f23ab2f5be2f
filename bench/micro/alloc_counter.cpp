/*
 * Replaces the global operator new and delete with versions built on the C allocator, so that
 * allocations made through new anywhere in the process are counted. Ordinary forms share one
 * helper and over-aligned forms another; both add to one atomic counter, which allocations()
 * reads. Frees are not counted and the counter is never reset, so a caller subtracts two readings.
 */
#include "micro/alloc_counter.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace halvo::bench {
namespace {

std::atomic<std::uint64_t> count{0};

void* allocate(std::size_t size) {
  // Counted before the attempt, so a failing request counts too. Relaxed order is enough because
  // the counter orders no other memory.
  count.fetch_add(1, std::memory_order_relaxed);
  // malloc(0) may return null, which operator new must not.
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}

void* allocate_aligned(std::size_t size, std::align_val_t align) {
  count.fetch_add(1, std::memory_order_relaxed);
  // For size 20 at alignment 16 the rounding gives (20 + 15) / 16 * 16 = 32; size 0 stays 0 and is
  // then replaced by one whole alignment.
  const auto alignment = static_cast<std::size_t>(align);
  // aligned_alloc wants the size to be a multiple of the alignment.
  const std::size_t rounded = (size + alignment - 1) / alignment * alignment;
  if (void* p = std::aligned_alloc(alignment, rounded == 0 ? alignment : rounded)) return p;
  throw std::bad_alloc();
}

}  // namespace

std::uint64_t allocations() { return count.load(std::memory_order_relaxed); }

}  // namespace halvo::bench

using halvo::bench::allocate;
using halvo::bench::allocate_aligned;

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  // An exception leaving this noexcept function would end the process, so failure becomes null
  // here.
  try {
    return allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void* operator new(std::size_t size, std::align_val_t align) { return allocate_aligned(size, align); }
void* operator new[](std::size_t size, std::align_val_t align) { return allocate_aligned(size, align); }

void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
