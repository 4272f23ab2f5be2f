#pragma once
// The limit on open phone connections. A permit is taken without waiting when a connection is
// admitted and travels with its task, so it comes back on every way the task can end, including
// the task being dropped when the runtime shuts down.

#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <utility>

namespace halvo::server {

class ConnectionPermits {
 public:
  class Permit {
   public:
    Permit(Permit&& other) noexcept : free_(std::exchange(other.free_, nullptr)) {}
    Permit& operator=(Permit&& other) noexcept {
      if (this != &other) {
        release();
        free_ = std::exchange(other.free_, nullptr);
      }
      return *this;
    }
    Permit(const Permit&) = delete;
    Permit& operator=(const Permit&) = delete;
    ~Permit() { release(); }

   private:
    friend class ConnectionPermits;
    explicit Permit(std::shared_ptr<std::atomic<std::size_t>> free) : free_(std::move(free)) {}
    void release() {
      if (free_) free_->fetch_add(1);
      free_.reset();
    }
    // Shared so that a permit outliving the server (a connection still closing) stays valid.
    std::shared_ptr<std::atomic<std::size_t>> free_;
  };

  explicit ConnectionPermits(std::size_t count) : free_(std::make_shared<std::atomic<std::size_t>>(count)) {}

  // A permit when one is free; never waits.
  std::optional<Permit> try_acquire() {
    std::size_t free = free_->load();
    do {
      if (free == 0) return std::nullopt;
    } while (!free_->compare_exchange_weak(free, free - 1));
    return Permit(free_);
  }

  std::size_t available() const { return free_->load(); }

 private:
  std::shared_ptr<std::atomic<std::size_t>> free_;
};

}  // namespace halvo::server
