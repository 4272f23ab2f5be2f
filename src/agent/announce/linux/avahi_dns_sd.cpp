// The DNS-SD client on Linux: avahi-daemon's own D-Bus interface, on a system bus connection of our
// own. Avahi's client library (and its Bonjour-compatible layer) subscribes to every signal of the
// bus itself, so each program that joined or left the system bus anywhere on the machine woke the
// announcement thread, and the layer's helper thread with it. This connection asks only for
// avahi-daemon's own arrival and departure; the entry group's state comes addressed to its owner.

#include <avahi-common/alternative.h>
#include <avahi-common/malloc.h>
#include <dbus/dbus.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "agent/announce/dns_sd.h"

namespace halvo::announce {
namespace {

constexpr const char* kAvahi = "org.freedesktop.Avahi";
constexpr const char* kServer = "org.freedesktop.Avahi.Server";
constexpr const char* kEntryGroup = "org.freedesktop.Avahi.EntryGroup";
constexpr const char* kCollision = "org.freedesktop.Avahi.CollisionError";
// avahi-daemon leaving or arriving: either way the entry group is gone.
constexpr const char* kDaemonWatch =
    "type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',member='NameOwnerChanged',"
    "path='/org/freedesktop/DBus',arg0='org.freedesktop.Avahi'";
constexpr std::int32_t kUnknown = -65537;  // the DNS-SD code for any other failure
constexpr int kCallLimitMs = 5000;
// avahi-daemon's entry group states and its "any interface", "any protocol".
constexpr std::int32_t kEstablished = 2;
constexpr std::int32_t kCollided = 3;
constexpr std::int32_t kFailed = 4;
constexpr std::int32_t kUnspecified = -1;

struct MessageFree {
  void operator()(DBusMessage* message) const { dbus_message_unref(message); }
};
using Message = std::unique_ptr<DBusMessage, MessageFree>;

// One registration: its own connection (so that its descriptor wakes the loop for it alone), the
// entry group on the daemon, and what UpdateServiceTxt must name again.
struct Registration {
  DBusConnection* bus = nullptr;
  std::string daemon;  // avahi-daemon's unique name, the only sender of the group's state
  std::string group;
  ServiceSpec offer;
  RegistrationContext* context = nullptr;

  ~Registration() {
    if (bus == nullptr) return;
    if (!group.empty()) {
      // Withdraws the service at once; the daemon would also free the group when the connection ends.
      Message free_group(dbus_message_new_method_call(kAvahi, group.c_str(), kEntryGroup, "Free"));
      if (free_group) {
        dbus_message_set_no_reply(free_group.get(), TRUE);
        dbus_connection_send(bus, free_group.get(), nullptr);
        dbus_connection_flush(bus);
      }
    }
    dbus_connection_close(bus);
    dbus_connection_unref(bus);
  }
};

Registration* registration(ServiceRef ref) { return static_cast<Registration*>(ref); }

// The TXT record's wire form (length-prefixed strings) as the daemon's list of byte strings.
bool append_txt(DBusMessageIter& args, std::span<const std::uint8_t> txt) {
  DBusMessageIter list;
  if (!dbus_message_iter_open_container(&args, DBUS_TYPE_ARRAY, "ay", &list)) return false;
  for (std::size_t at = 0; at < txt.size();) {
    const std::size_t length = txt[at++];
    if (length == 0 || at + length > txt.size()) {
      at += length;
      continue;
    }
    DBusMessageIter bytes;
    const std::uint8_t* data = txt.data() + at;
    if (!dbus_message_iter_open_container(&list, DBUS_TYPE_ARRAY, "y", &bytes) ||
        !dbus_message_iter_append_fixed_array(&bytes, DBUS_TYPE_BYTE, &data, static_cast<int>(length)) ||
        !dbus_message_iter_close_container(&list, &bytes)) {
      return false;
    }
    at += length;
  }
  return dbus_message_iter_close_container(&args, &list) != FALSE;
}

// Sends `call` and waits for its answer; the code is the DNS-SD result (0, a name conflict, or unknown).
std::int32_t call(DBusConnection* bus, const Message& request, Message* reply = nullptr) {
  if (!request) return kUnknown;
  DBusError error;
  dbus_error_init(&error);
  Message answer(dbus_connection_send_with_reply_and_block(bus, request.get(), kCallLimitMs, &error));
  const bool collided = dbus_error_is_set(&error) && std::strcmp(error.name, kCollision) == 0;
  dbus_error_free(&error);
  if (!answer) return collided ? kNameConflict : kUnknown;
  if (reply != nullptr) *reply = std::move(answer);
  return 0;
}

Message group_call(const Registration& r, const char* method) {
  return Message(dbus_message_new_method_call(kAvahi, r.group.c_str(), kEntryGroup, method));
}

// Appends interface, protocol, flags, name, type and domain, which AddService and UpdateServiceTxt
// begin with.
bool append_service(DBusMessageIter& args, const ServiceSpec& offer) {
  const std::int32_t any = kUnspecified;
  const std::uint32_t flags = 0;
  const char* strings[] = {offer.name.c_str(), offer.type.c_str(), offer.domain.c_str()};
  bool ok = dbus_message_iter_append_basic(&args, DBUS_TYPE_INT32, &any) &&
            dbus_message_iter_append_basic(&args, DBUS_TYPE_INT32, &any) &&
            dbus_message_iter_append_basic(&args, DBUS_TYPE_UINT32, &flags);
  for (const char* text : strings) ok = ok && dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &text);
  return ok;
}

// The bus lets any program send a signal straight to our connection, past the match rules: only the
// bus itself may say that the daemon left, and only the daemon what became of its group.
bool daemon_left(DBusMessage* message) {
  const char* name = nullptr;
  return dbus_message_is_signal(message, DBUS_INTERFACE_DBUS, "NameOwnerChanged") &&
         dbus_message_has_sender(message, DBUS_SERVICE_DBUS) &&
         dbus_message_get_args(message, nullptr, DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID) &&
         std::strcmp(name, kAvahi) == 0;
}

// Handles one message that arrived; non-zero when the registration is lost.
std::int32_t handle(Registration& r, DBusMessage* message) {
  if (dbus_message_is_signal(message, DBUS_INTERFACE_LOCAL, "Disconnected")) return kUnknown;
  if (daemon_left(message)) return kUnknown;
  if (!dbus_message_is_signal(message, kEntryGroup, "StateChanged") ||
      !dbus_message_has_path(message, r.group.c_str()) || !dbus_message_has_sender(message, r.daemon.c_str())) {
    return 0;
  }
  dbus_int32_t state = 0;
  const char* text = nullptr;
  if (!dbus_message_get_args(message, nullptr, DBUS_TYPE_INT32, &state, DBUS_TYPE_STRING, &text, DBUS_TYPE_INVALID)) {
    return 0;
  }
  if (state == kEstablished) registered(*r.context, kFlagsAdd, 0, r.offer.name);
  if (state == kCollided) registered(*r.context, 0, kNameConflict);
  if (state == kFailed) registered(*r.context, 0, kUnknown);
  return 0;
}

// Handles what the connection has already read, without waiting: a call's wait may have queued the
// group's state behind its answer, and the descriptor would not wake the loop for it again.
std::int32_t dispatch_queued(Registration& r) {
  std::int32_t code = 0;
  while (Message message{dbus_connection_pop_message(r.bus)}) {
    if (code == 0) code = handle(r, message.get());
  }
  return code;
}

std::int32_t open_group(Registration& r, std::span<const std::uint8_t> txt) {
  Message reply;
  std::int32_t code = call(r.bus, Message(dbus_message_new_method_call(kAvahi, "/", kServer, "EntryGroupNew")), &reply);
  const char* path = nullptr;
  if (code != 0) return code;
  const char* daemon = dbus_message_get_sender(reply.get());
  if (daemon == nullptr ||
      !dbus_message_get_args(reply.get(), nullptr, DBUS_TYPE_OBJECT_PATH, &path, DBUS_TYPE_INVALID)) {
    return kUnknown;
  }
  r.daemon = daemon;
  r.group = path;

  Message add = group_call(r, "AddService");
  DBusMessageIter args;
  if (!add) return kUnknown;
  dbus_message_iter_init_append(add.get(), &args);
  const char* host = "";
  const std::uint16_t port = r.offer.port;
  if (!append_service(args, r.offer) || !dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &host) ||
      !dbus_message_iter_append_basic(&args, DBUS_TYPE_UINT16, &port) || !append_txt(args, txt)) {
    return kUnknown;
  }
  if ((code = call(r.bus, add)) != 0) return code;
  return call(r.bus, group_call(r, "Commit"));
}

DBusConnection* connect_system_bus() {
  DBusError error;
  dbus_error_init(&error);
  DBusConnection* bus = dbus_bus_get_private(DBUS_BUS_SYSTEM, &error);
  if (bus != nullptr) {
    // libdbus would end the whole agent when the bus goes away; the loop retries instead.
    dbus_connection_set_exit_on_disconnect(bus, FALSE);
    dbus_bus_add_match(bus, kDaemonWatch, &error);
  }
  const bool failed = dbus_error_is_set(&error);
  dbus_error_free(&error);
  if (failed && bus != nullptr) {
    dbus_connection_close(bus);
    dbus_connection_unref(bus);
    return nullptr;
  }
  return bus;
}

class AvahiDnsSd final : public DnsSd {
 public:
  std::int32_t register_service(const ServiceSpec& offer, std::span<const std::uint8_t> txt,
                                RegistrationContext* context, ServiceRef* ref) override {
    *ref = nullptr;
    auto r = std::make_unique<Registration>();
    r->offer = offer;
    r->context = context;
    r->bus = connect_system_bus();
    if (r->bus == nullptr) return kUnknown;
    std::int32_t code = open_group(*r, txt);
    if (code == 0) code = dispatch_queued(*r);
    if (code != 0) return code;
    *ref = r.release();
    return 0;
  }

  int socket_fd(ServiceRef ref) override {
    int fd = -1;
    return dbus_connection_get_unix_fd(registration(ref)->bus, &fd) ? fd : -1;
  }

  std::int32_t process_result(ServiceRef ref) override {
    Registration& r = *registration(ref);
    if (!dbus_connection_read_write(r.bus, 0)) return kUnknown;
    return dispatch_queued(r);
  }

  std::int32_t update_txt(ServiceRef ref, std::span<const std::uint8_t> txt) override {
    Registration& r = *registration(ref);
    Message update = group_call(r, "UpdateServiceTxt");
    DBusMessageIter args;
    if (!update) return kUnknown;
    dbus_message_iter_init_append(update.get(), &args);
    if (!append_service(args, r.offer) || !append_txt(args, txt)) return kUnknown;
    const std::int32_t code = call(r.bus, update);
    return code != 0 ? code : dispatch_queued(r);
  }

  void deallocate(ServiceRef ref) override { delete registration(ref); }

  // avahi-daemon reports a conflict instead of renaming as the original service does; its own
  // library knows the rule the rest of Avahi follows.
  std::string alternative_name(const std::string& name) override {
    char* next = avahi_alternative_service_name(name.c_str());
    if (next == nullptr) return name + " #2";
    std::string chosen(next);
    avahi_free(next);
    return chosen;
  }
};

}  // namespace

std::unique_ptr<DnsSd> system_dns_sd() { return std::make_unique<AvahiDnsSd>(); }

}  // namespace halvo::announce
