// The DNS-SD client on Linux: Avahi's Bonjour-compatible interface, which talks to avahi-daemon over
// the system bus.

#include <arpa/inet.h>
#include <fcntl.h>
#include <unistd.h>
#include <avahi-common/alternative.h>
#include <avahi-common/malloc.h>
#include <dns_sd.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "agent/announce/dns_sd.h"

namespace halvo::announce {
namespace {

void DNSSD_API on_registered(DNSServiceRef, DNSServiceFlags flags, DNSServiceErrorType error, const char* name,
                             const char*, const char*, void* context) {
  // Avahi reports an established service with error 0 but without the add flag that the loop waits
  // for; every report it makes with error 0 means "established".
  if (error == kDNSServiceErr_NoError) flags |= kDNSServiceFlagsAdd;
  registered(*static_cast<RegistrationContext*>(context), flags, error,
             error == kDNSServiceErr_NoError && name != nullptr ? std::string_view(name) : std::string_view());
}

DNSServiceRef service(ServiceRef ref) { return static_cast<DNSServiceRef>(ref); }

// This process's descriptors that a started program would inherit.
std::set<int> inheritable() {
  std::set<int> fds;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
    const int fd = std::atoi(entry.path().filename().c_str());
    const int flags = ::fcntl(fd, F_GETFD);
    if (fd > STDERR_FILENO && flags >= 0 && (flags & FD_CLOEXEC) == 0) fds.insert(fd);
  }
  return fds;
}

// Avahi's compatibility layer opens a socket pair and a wake-up pipe for every registration without
// close-on-exec, and offers no way to ask for it: what a call left inheritable is marked afterwards,
// so that WebKit's helpers and the programs the agent starts do not hold them.
template <class Call>
DNSServiceErrorType closed_on_exec(Call call) {
  const std::set<int> before = inheritable();
  const DNSServiceErrorType code = call();
  for (const int fd : inheritable()) {
    if (!before.contains(fd)) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  return code;
}

class AvahiDnsSd final : public DnsSd {
 public:
  std::int32_t register_service(const ServiceSpec& offer, std::span<const std::uint8_t> txt,
                                RegistrationContext* context, ServiceRef* ref) override {
    DNSServiceRef created = nullptr;
    DNSServiceErrorType code = closed_on_exec([&] {
      return DNSServiceRegister(&created, 0, kDNSServiceInterfaceIndexAny, offer.name.c_str(), offer.type.c_str(),
                                offer.domain.c_str(), nullptr, htons(offer.port),
                                static_cast<std::uint16_t>(txt.size()), txt.data(), &on_registered, context);
    });
    *ref = code == kDNSServiceErr_NoError ? created : nullptr;
    return code;
  }

  int socket_fd(ServiceRef ref) override { return DNSServiceRefSockFD(service(ref)); }

  std::int32_t process_result(ServiceRef ref) override { return DNSServiceProcessResult(service(ref)); }

  std::int32_t update_txt(ServiceRef ref, std::span<const std::uint8_t> txt) override {
    return DNSServiceUpdateRecord(service(ref), nullptr, 0, static_cast<std::uint16_t>(txt.size()), txt.data(), 0);
  }

  void deallocate(ServiceRef ref) override { DNSServiceRefDeallocate(service(ref)); }

  // Avahi's compatibility layer reports a conflict instead of renaming as the original service does;
  // its own library knows the rule the rest of Avahi follows.
  std::string alternative_name(const std::string& name) override {
    char* next = avahi_alternative_service_name(name.c_str());
    if (next == nullptr) return name + " #2";
    std::string chosen(next);
    avahi_free(next);
    return chosen;
  }
};

}  // namespace

std::unique_ptr<DnsSd> system_dns_sd() {
  // The compatibility layer prints a warning to standard error on first use unless told not to. Set
  // here, on the thread that builds the agent, before any DNS-SD call and before other threads read
  // the environment.
  static std::once_flag quiet;
  std::call_once(quiet, [] { ::setenv("AVAHI_COMPAT_NOWARN", "1", 1); });
  return std::make_unique<AvahiDnsSd>();
}

}  // namespace halvo::announce
