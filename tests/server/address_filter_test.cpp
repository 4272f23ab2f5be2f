/*
 * Puts a table of IPv4 and IPv6 addresses through is_local_peer and compares each answer with the
 * expected one. Ranges are tested at or near their edges, with neighbours just outside, so a wrong
 * mask shows up. The rows don't depend on one another.
 */
#include "agent/server/address_filter.h"

#include <gtest/gtest.h>

namespace halvo::server {
namespace {

struct Case {
  const char* address;
  bool local;
};

TEST(IsLocalPeer, AdmitsOnlyLoopbackPrivateAndLinkLocalAddresses) {
  const Case cases[] = {
      // IPv4 private ranges and their neighbours.
      {"10.0.0.0", true},
      {"10.255.255.255", true},
      {"9.255.255.255", false},
      {"11.0.0.1", false},
      {"127.0.0.1", true},
      {"127.255.255.254", true},
      {"128.0.0.1", false},
      {"169.254.0.1", true},
      {"169.254.255.255", true},
      {"169.253.1.1", false},
      {"169.255.0.1", false},
      {"172.16.0.0", true},
      {"172.31.255.255", true},
      {"172.15.255.255", false},
      {"172.32.0.1", false},
      {"192.168.1.20", true},
      {"192.169.1.20", false},
      {"192.167.1.20", false},
      {"100.64.0.1", false},  // carrier-grade NAT is not the user's network
      {"8.8.8.8", false},
      {"0.0.0.0", false},
      {"255.255.255.255", false},
      // IPv6.
      {"::1", true},
      {"::", false},
      {"::2", false},
      {"fc00::1", true},
      {"fdff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", true},
      {"fe00::1", false},
      {"fe80::1", true},
      {"febf:ffff::1", true},
      {"fec0::1", false},
      {"2001:db8::1", false},
      {"ff02::1", false},
      // IPv4-mapped addresses are judged as the IPv4 peer they are.
      {"::ffff:192.168.1.20", true},
      {"::ffff:127.0.0.1", true},
      {"::ffff:8.8.8.8", false},
      {"::ffff:172.32.0.1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    // make_address throws on malformed text, so a mistyped row fails the test.
    EXPECT_EQ(is_local_peer(boost::asio::ip::make_address(c.address)), c.local);
  }
}

}  // namespace
}  // namespace halvo::server
