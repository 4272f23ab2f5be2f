// What reading a phone's messages costs in heap allocations once a connection runs: nothing per
// message, text or binary, through the frame scanner under the WebSocket layer. A program of its own,
// because it counts every operator new of the process.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <optional>
#include <string>
#include <thread>

#include "server/upgraded_control_pair.h"

namespace {

std::atomic<std::uint64_t> news{0};

}  // namespace

void* operator new(std::size_t size) {
  news.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace halvo::server {
namespace {

// A masked frame of `size` payload bytes (under 126); the payload unmasks to bytes that are no UTF-8.
std::string masked_frame(unsigned char first, std::size_t size) {
  std::string out = {static_cast<char>(first), static_cast<char>(0x80 | size), 0, 0, 0, 0};
  out += std::string(size, '\xff');
  return out;
}

class StreamAllocations : public UpgradedControlPair {
 protected:
  StreamAllocations() {
    start([this](bool was_text) { texts_ += was_text ? 1 : 0; });
  }
  ~StreamAllocations() override { stop(); }

  // Allocations while the client sends `count` frames in one write and the server reads them all.
  std::uint64_t allocations_for(unsigned char first, int count) {
    std::string frames;
    for (int i = 0; i < count; ++i) frames += masked_frame(first, 20);
    const std::uint64_t before = news.load();
    write_and_wait(frames, count);
    return news.load() - before;
  }

  std::atomic<int> texts_ = 0;
};

TEST_F(StreamAllocations, ReadingMoreMessagesAllocatesNothingMore) {
  struct Case {
    const char* name;
    unsigned char first;
  };
  for (const Case& c : {Case{"binary", 0x82}, Case{"text, not UTF-8", 0x81}}) {
    SCOPED_TRACE(c.name);
    // The first messages warm the runtime's recycled handler memory (and show that counting works).
    const std::uint64_t warming = allocations_for(c.first, 50);
    const std::uint64_t few = allocations_for(c.first, 100);
    const std::uint64_t many = allocations_for(c.first, 500);
    std::printf("%s: %llu allocations for the first 50 messages, %llu for 100 more, %llu for 500 more\n", c.name,
                static_cast<unsigned long long>(warming), static_cast<unsigned long long>(few),
                static_cast<unsigned long long>(many));
    EXPECT_EQ(many, few);
  }
  EXPECT_EQ(texts_, 650);
}

}  // namespace
}  // namespace halvo::server
