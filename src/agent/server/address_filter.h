#pragma once
// Which peers may reach the control server at all: phones on the local network only. A page on the
// internet that learns the port must not be able to reach it through a forwarded port.

#include <boost/asio/ip/address.hpp>

namespace halvo::server {

// True for loopback, private and link-local addresses: IPv4 10/8, 127/8, 169.254/16, 172.16/12 and
// 192.168/16; IPv6 ::1, fc00::/7 and fe80::/10. An IPv4-mapped IPv6 address (::ffff:a.b.c.d) is
// judged by its IPv4 value, since it is that IPv4 peer; the listener is IPv4-only, so the case only
// arises if a dual-stack listener is ever used.
bool is_local_peer(const boost::asio::ip::address& address);

}  // namespace halvo::server
