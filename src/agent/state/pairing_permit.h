#pragma once
// The one permit for a pairing approval prompt: only one prompt exists at a time. It is only ever
// taken without waiting, so no connection queues for it; the permit returns when its holder is
// destroyed, from whatever thread the prompt ended on.

#include <atomic>
#include <memory>
#include <optional>

namespace halvo::state {

class PairingPermits {
 public:
  class Permit {
   public:
    Permit(Permit&& other) noexcept : free_(std::move(other.free_)) {}
    Permit& operator=(Permit&& other) noexcept {
      if (this != &other) {
        give_back();
        free_ = std::move(other.free_);
      }
      return *this;
    }
    Permit(const Permit&) = delete;
    Permit& operator=(const Permit&) = delete;
    ~Permit() { give_back(); }

   private:
    friend class PairingPermits;
    explicit Permit(std::shared_ptr<std::atomic<bool>> free) : free_(std::move(free)) {}
    void give_back() {
      if (free_) free_->store(true);
      free_.reset();
    }
    std::shared_ptr<std::atomic<bool>> free_;
  };

  // The permit, or nothing while another prompt holds it.
  std::optional<Permit> try_take() {
    bool expected = true;
    if (!free_->compare_exchange_strong(expected, false)) return std::nullopt;
    return Permit(free_);
  }

  // Whether no prompt holds the permit right now.
  bool available() const { return free_->load(); }

 private:
  // Shared with the permit so that a permit outliving the state still has somewhere to return to.
  std::shared_ptr<std::atomic<bool>> free_ = std::make_shared<std::atomic<bool>>(true);
};

}  // namespace halvo::state
