#pragma once
// The DNS Service Discovery client as the announcement loop uses it: register one service, watch the
// registration's socket, let the client process what arrived, replace the primary TXT record, and
// withdraw. Result codes are the DNS-SD client's own (0 for success, negative for errors).

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace halvo::announce {

// The callback flag that marks a registration as established.
inline constexpr std::uint32_t kFlagsAdd = 2;
// The result code for a name that another service on the network (or on this host) already holds.
inline constexpr std::int32_t kNameConflict = -65548;

// Shared with the registration callback. It must stay at the same address until the registration it
// was passed to is released.
struct RegistrationContext {
  std::int32_t error = 0;  // the last code the callback reported; 0 for none
  bool confirmed = false;
  // The instance name the client last reported as established; empty until then. It differs from the
  // offered name when the client settled a conflict on the network by itself.
  std::string name;
};

// The registration callback: runs on the announcement thread inside `process_result`. `name` is the
// instance name the client reports (empty when it gave none).
void registered(RegistrationContext& context, std::uint32_t flags, std::int32_t error, std::string_view name = {});

struct ServiceSpec {
  std::string name;        // instance name
  std::string type;        // e.g. "_halvo._tcp"
  std::string domain;      // e.g. "local."
  std::uint16_t port = 0;  // host byte order; the implementation converts it
};

// A registration as the implementation knows it; the loop only hands it back.
using ServiceRef = void*;

class DnsSd {
 public:
  virtual ~DnsSd() = default;

  // Registers `offer` on every interface with the system's own host name. On success `*ref` is the new
  // registration (or null, which the caller treats as a failure), and `context` receives the callback's
  // reports from then on.
  virtual std::int32_t register_service(const ServiceSpec& offer, std::span<const std::uint8_t> txt,
                                        RegistrationContext* context, ServiceRef* ref) = 0;
  // The descriptor that becomes readable when the client has something to process; negative when closed.
  virtual int socket_fd(ServiceRef ref) = 0;
  // Reads and handles what arrived, calling the registration callback when there is a report.
  virtual std::int32_t process_result(ServiceRef ref) = 0;
  // Replaces the registration's primary TXT record in place.
  virtual std::int32_t update_txt(ServiceRef ref, std::span<const std::uint8_t> txt) = 0;
  // Withdraws the service from the network and frees the registration.
  virtual void deallocate(ServiceRef ref) = 0;
  // The instance name to try after `name` met a conflict, as the platform's own DNS-SD service would
  // choose it: "Halvo-vm" gives "Halvo-vm #2", which gives "Halvo-vm #3".
  virtual std::string alternative_name(const std::string& name) = 0;
};

// The platform's DNS-SD client (avahi-daemon over the system bus on Linux). Never fails: when the
// daemon cannot be reached, `register_service` reports it.
std::unique_ptr<DnsSd> system_dns_sd();

}  // namespace halvo::announce
