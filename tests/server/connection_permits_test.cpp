#include "agent/server/connection_permits.h"

#include <gtest/gtest.h>

#include <optional>
#include <utility>
#include <vector>

namespace halvo::server {
namespace {

TEST(ConnectionPermits, RefusesWhenAllAreHeldAndTakesBackWhatIsReleased) {
  ConnectionPermits permits(16);
  std::vector<ConnectionPermits::Permit> held;
  for (int i = 0; i < 16; ++i) {
    auto permit = permits.try_acquire();
    ASSERT_TRUE(permit.has_value()) << i;
    held.push_back(std::move(*permit));
  }
  EXPECT_FALSE(permits.try_acquire().has_value());

  held.pop_back();
  EXPECT_EQ(permits.available(), 1u);
  EXPECT_TRUE(permits.try_acquire().has_value());  // released again at once
  EXPECT_EQ(permits.available(), 1u);
}

TEST(ConnectionPermits, AMovedPermitIsReleasedExactlyOnce) {
  ConnectionPermits permits(2);
  {
    auto first = permits.try_acquire();
    auto second = permits.try_acquire();
    ConnectionPermits::Permit moved(std::move(*first));
    ConnectionPermits::Permit assigned(std::move(*second));
    assigned = std::move(moved);  // gives back the permit `assigned` held
    EXPECT_EQ(permits.available(), 1u);
  }
  EXPECT_EQ(permits.available(), 2u);
}

TEST(ConnectionPermits, APermitOutlivingItsPoolStaysValid) {
  std::optional<ConnectionPermits::Permit> held;
  std::optional<ConnectionPermits::Permit> moved;
  {
    ConnectionPermits permits(1);
    held.emplace(std::move(*permits.try_acquire()));
    // Moved on, the permit is still the one taken: nothing came back, and none is free.
    moved.emplace(std::move(*held));
    held.reset();
    EXPECT_EQ(permits.available(), 0u);
    EXPECT_FALSE(permits.try_acquire().has_value());
  }
  moved.reset();  // must not touch freed memory (checked under the address sanitizer)
}

}  // namespace
}  // namespace halvo::server
