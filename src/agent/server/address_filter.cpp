/*
 * Tells from the leading bytes of an address whether a peer is local; whatever matches none of the
 * ranges yields false.
 */
#include "agent/server/address_filter.h"

#include <cstdint>

namespace halvo::server {

namespace {

bool is_local_v4(const boost::asio::ip::address_v4& address) {
  const auto octets = address.to_bytes();
  const std::uint8_t first = octets[0];
  const std::uint8_t second = octets[1];
  return first == 10 || first == 127 || (first == 169 && second == 254) ||
         (first == 172 && second >= 16 && second <= 31) || (first == 192 && second == 168);
}

bool is_local_v6(const boost::asio::ip::address_v6& address) {
  // Must come first: a mapped address starts with zero bytes, so the IPv6 tests below would turn
  // down even a private IPv4 peer.
  if (address.is_v4_mapped()) return is_local_v4(boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, address));
  const auto bytes = address.to_bytes();
  const bool unique_local = (bytes[0] & 0xfe) == 0xfc;
  // The mask keeps the top two bits, so second bytes 0x80 to 0xbf match.
  const bool link_local = bytes[0] == 0xfe && (bytes[1] & 0xc0) == 0x80;
  return address.is_loopback() || unique_local || link_local;
}

}  // namespace

bool is_local_peer(const boost::asio::ip::address& address) {
  return address.is_v4() ? is_local_v4(address.to_v4()) : is_local_v6(address.to_v6());
}

}  // namespace halvo::server
