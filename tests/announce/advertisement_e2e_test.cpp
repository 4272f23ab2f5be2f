// The announcement against a real avahi-daemon, browsed with avahi-browse. Runs inside
// scripts/services/avahi (a system bus and a daemon confined to the loopback interface); skipped when
// started on its own, so that it never touches the machine's own bus or network.

#include "agent/announce/advertisement.h"

#include <dbus/dbus.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "agent/trust/identity.h"
#include "announce/announce_harness.h"
#include "core/crypto.h"
#include "fakes/memory_credential_store.h"
#include "support/descriptors.h"
#include "support/log_capture.h"

// Outside halvo::announce: the suite is named after the class it exercises.
namespace halvo::announce_e2e {
namespace {

using namespace std::chrono_literals;
using announce::start;
using announce::system_dns_sd;

constexpr std::uint16_t kPort = 47621;

struct Browsed {
  std::string host;
  std::uint16_t port = 0;
  std::map<std::string, std::string> txt;
};

std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

// avahi-browse's parsable output writes bytes outside printable ASCII as \DDD and escapes '"' and '\'.
std::string unescape(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 >= text.size()) {
      out.push_back(text[i]);
    } else if (i + 3 < text.size() && std::isdigit(static_cast<unsigned char>(text[i + 1]))) {
      out.push_back(static_cast<char>(std::stoi(std::string(text.substr(i + 1, 3)))));
      i += 3;
    } else {
      out.push_back(text[++i]);
    }
  }
  return out;
}

std::map<std::string, std::string> parse_txt(std::string_view field) {
  std::map<std::string, std::string> txt;
  for (std::size_t at = field.find('"'); at != std::string_view::npos; at = field.find('"', at)) {
    std::size_t end = at + 1;
    while (end < field.size() && field[end] != '"') end += field[end] == '\\' ? 2 : 1;
    std::string entry = unescape(field.substr(at + 1, end - at - 1));
    auto eq = entry.find('=');
    txt[entry.substr(0, eq)] = eq == std::string::npos ? "" : entry.substr(eq + 1);
    at = end + 1;
  }
  return txt;
}

// The resolved service `instance` as one browse sees it, if it is there.
std::optional<Browsed> browse(const std::string& instance) {
  std::string out = run("avahi-browse -rpt _halvo._tcp 2>/dev/null");
  for (std::size_t at = 0; at < out.size();) {
    std::size_t end = out.find('\n', at);
    std::string line = out.substr(at, end == std::string::npos ? std::string::npos : end - at);
    at = end == std::string::npos ? out.size() : end + 1;
    std::vector<std::string> fields;
    for (std::size_t f = 0; fields.size() < 9;) {
      std::size_t semi = line.find(';', f);
      if (semi == std::string::npos) break;
      fields.push_back(line.substr(f, semi - f));
      f = semi + 1;
      if (fields.size() == 9) fields.push_back(line.substr(f));
    }
    if (fields.size() < 10 || fields[0] != "=" || unescape(fields[3]) != instance) continue;
    return Browsed{fields[6], static_cast<std::uint16_t>(std::stoi(fields[8])), parse_txt(fields[9])};
  }
  return std::nullopt;
}

// Browses until `done` holds for the service or `limit` has passed.
std::optional<Browsed> browse_until(const std::string& instance, const std::function<bool(const Browsed&)>& done,
                                    std::chrono::seconds limit = 15s) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  std::optional<Browsed> seen;
  do {
    seen = browse(instance);
    if (seen && done(*seen)) return seen;
    std::this_thread::sleep_for(100ms);
  } while (std::chrono::steady_clock::now() < deadline);
  return seen;
}

bool daemon_script(const std::string& action) {
  std::string command =
      std::string(std::getenv("HALVO_TEST_AVAHI_SCRIPT")) + " " + action + " " + std::getenv("HALVO_TEST_AVAHI_DIR");
  return std::system(command.c_str()) == 0;
}

// The unique names on the system bus whose connection belongs to process `pid`.
std::vector<std::string> bus_names_of(pid_t pid) {
  std::vector<std::string> names;
  std::istringstream lines(run("busctl --system list --no-legend --unique"));
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string name, owner;
    fields >> name >> owner;
    if (owner == std::to_string(pid)) names.push_back(name);
  }
  return names;
}

// Sends `destination` a signal as any program on the system bus may. `state` set: an entry group's
// StateChanged on `path`; otherwise the bus's NameOwnerChanged for avahi-daemon leaving.
void forge(DBusConnection* bus, const std::string& destination, const std::string& path,
           std::optional<std::int32_t> state) {
  DBusMessage* signal =
      state ? dbus_message_new_signal(path.c_str(), "org.freedesktop.Avahi.EntryGroup", "StateChanged")
            : dbus_message_new_signal("/org/freedesktop/DBus", "org.freedesktop.DBus", "NameOwnerChanged");
  const char* empty = "";
  const char* avahi = "org.freedesktop.Avahi";
  const char* old_owner = ":1.1";
  if (state) {
    dbus_message_append_args(signal, DBUS_TYPE_INT32, &*state, DBUS_TYPE_STRING, &empty, DBUS_TYPE_INVALID);
  } else {
    dbus_message_append_args(signal, DBUS_TYPE_STRING, &avahi, DBUS_TYPE_STRING, &old_owner, DBUS_TYPE_STRING, &empty,
                             DBUS_TYPE_INVALID);
  }
  dbus_message_set_destination(signal, destination.c_str());
  dbus_connection_send(bus, signal, nullptr);
  dbus_message_unref(signal);
}

class Advertisement : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("HALVO_TEST_AVAHI_DIR") == nullptr || std::getenv("HALVO_TEST_AVAHI_SCRIPT") == nullptr) {
      GTEST_SKIP() << "needs scripts/services/avahi";
    }
  }

  void TearDown() override {
    // Every test leaves the daemon running for the next.
    if (std::getenv("HALVO_TEST_AVAHI_DIR") != nullptr) (void)daemon_script("start-daemon");
  }

  std::shared_ptr<state::AppState> make_state(const std::string& computer_name) {
    auto opened = trust::Identity::open(harness.dir(), credentials, computer_name);
    EXPECT_TRUE(opened.has_value()) << opened.error().full_text();
    return testutil::make_state(harness, std::move(*opened));
  }

  testutil::StateHarness harness;
  fakes::MemoryCredentialStore credentials;
};

TEST_F(Advertisement, PhonesFindTheAgentWithItsFingerprintAndFollowItsState) {
  auto state = make_state(
      "Ay\xc5\x9f"
      "e'nin Test Mac");
  int ready_before = testutil::count_logged("halvo::announce::linux: Avahi cihaz keşfi yayını hazır");
  auto ad = start(state, kPort, system_dns_sd(), [] { return true; });
  ASSERT_TRUE(ad.has_value());

  const std::string instance = "Halvo-Ay-e-nin-Test-Mac";
  auto found = browse_until(instance, [](const Browsed&) { return true; });
  ASSERT_TRUE(found.has_value());
  const trust::Identity& id = state->identity();
  EXPECT_EQ(found->port, kPort);
  EXPECT_EQ(found->txt, (std::map<std::string, std::string>{{"accepting", "1"},
                                                            {"fp", core::sha256_hex(id.cert_der)},
                                                            {"id", id.device_id},
                                                            {"locks", "2"},
                                                            {"name",
                                                             "Ay\xc5\x9f"
                                                             "e'nin Test Mac"},
                                                            {"ver", "1"}}));
  // The daemon's confirmation was understood as one.
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (testutil::count_logged("halvo::announce::linux: Avahi cihaz keşfi yayını hazır") == ready_before &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(testutil::count_logged("halvo::announce::linux: Avahi cihaz keşfi yayını hazır") - ready_before, 1);

  state->disable_connections();
  auto off = browse_until(instance, [](const Browsed& b) { return b.txt.at("accepting") == "0"; });
  ASSERT_TRUE(off.has_value());
  EXPECT_EQ(off->txt.at("accepting"), "0");

  const std::string phone = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";
  for (int i = 0; i < 5; ++i) state->note_pairing_denied(phone);
  auto locked = browse_until(instance, [](const Browsed& b) { return b.txt.size() == 7; });
  ASSERT_TRUE(locked.has_value());
  std::vector<std::string> locks;
  for (const auto& [key, value] : locked->txt) {
    if (key.rfind("lock-", 0) == 0) locks.push_back(key + "=" + value);
  }
  ASSERT_EQ(locks.size(), 1u);
  EXPECT_EQ(locks.front().find(phone.substr(0, 8)), std::string::npos);
}

// Default host names ("debian") make twins common. Avahi's compatibility layer refuses the second
// registration of a name instead of renaming it; the second agent must still be found, under the next
// name, with its own port and fingerprint, and keep its TXT record current there.
TEST_F(Advertisement, TwoComputersWithTheSameNameAreBothFound) {
  auto first_state = make_state("Ikiz");
  testutil::StateHarness second_harness;
  fakes::MemoryCredentialStore second_credentials;
  auto opened = trust::Identity::open(second_harness.dir(), second_credentials, "Ikiz");
  ASSERT_TRUE(opened.has_value()) << opened.error().full_text();
  auto second_state = testutil::make_state(second_harness, std::move(*opened));
  const std::string renamed = "name=Halvo-Ikiz #2\n";
  const int renamed_before = testutil::count_logged(renamed);

  auto first = start(first_state, kPort, system_dns_sd(), [] { return true; });
  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE(browse_until("Halvo-Ikiz", [](const Browsed&) { return true; }).has_value());
  auto second = start(second_state, kPort + 1, system_dns_sd(), [] { return true; });
  ASSERT_TRUE(second.has_value());

  auto twin = browse_until("Halvo-Ikiz #2", [](const Browsed&) { return true; });
  ASSERT_TRUE(twin.has_value());
  EXPECT_EQ(twin->port, kPort + 1);
  EXPECT_EQ(twin->txt.at("fp"), second_state->identity().fingerprint);
  EXPECT_EQ(twin->txt.at("name"), "Ikiz");
  auto original = browse("Halvo-Ikiz");
  ASSERT_TRUE(original.has_value());
  EXPECT_EQ(original->port, kPort);
  EXPECT_EQ(original->txt.at("fp"), first_state->identity().fingerprint);
  // The name reaches the state when the daemon confirms the service, which may follow the browse.
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!second_state->announced_name() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(second_state->announced_name(), (state::AppState::AnnouncedName{"Halvo-Ikiz #2", true}));
  EXPECT_EQ(first_state->announced_name(), (state::AppState::AnnouncedName{"Halvo-Ikiz", false}));
  EXPECT_EQ(testutil::count_logged(renamed) - renamed_before, 1);

  second_state->disable_connections();
  auto off = browse_until("Halvo-Ikiz #2", [](const Browsed& b) { return b.txt.at("accepting") == "0"; });
  ASSERT_TRUE(off.has_value());
  EXPECT_EQ(off->txt.at("accepting"), "0");
  EXPECT_EQ(browse("Halvo-Ikiz")->txt.at("accepting"), "1");
}

// This process's descriptors that a started program would inherit.
std::set<int> inheritable() {
  std::set<int> fds;
  for (const auto& [fd, target] : testing::open_descriptors(::getpid())) {
    if (fd > STDERR_FILENO && testing::inherited_by_programs(fd)) fds.insert(fd);
  }
  return fds;
}

// A registration's descriptors must not reach the programs the agent starts while it is announced.
TEST_F(Advertisement, ARegistrationLeavesNothingInheritable) {
  auto state = make_state("Kapali");
  const std::set<int> before = inheritable();
  auto ad = start(state, kPort, system_dns_sd(), [] { return true; });
  ASSERT_TRUE(ad.has_value());
  ASSERT_TRUE(browse_until("Halvo-Kapali", [](const Browsed&) { return true; }).has_value());
  std::set<int> added;
  for (const int fd : inheritable()) {
    if (!before.contains(fd)) added.insert(fd);
  }
  EXPECT_TRUE(added.empty()) << added.size() << " new inheritable descriptors, the first "
                             << testing::open_descriptors(::getpid())[*added.begin()];
}

// Context switches of this process's threads named `name`, summed.
std::uint64_t switches_of(const std::string& name) {
  std::uint64_t total = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string thread;
    std::getline(comm, thread);
    if (thread != name) continue;
    std::ifstream status(task.path() / "status");
    for (std::string line; std::getline(status, line);) {
      if (line.find("ctxt_switches:") != std::string::npos) total += std::stoull(line.substr(line.find(':') + 1));
    }
  }
  return total;
}

// Each program that joins or leaves the system bus makes the bus tell whoever asked for all of its
// signals; an announced agent has nothing to do with them and must sleep through them.
TEST_F(Advertisement, OtherProgramsOnTheSystemBusDoNotWakeTheAnnouncement) {
  auto state = make_state("Uykulu");
  auto ad = start(state, kPort, system_dns_sd(), [] { return true; });
  ASSERT_TRUE(ad.has_value());
  ASSERT_TRUE(browse_until("Halvo-Uykulu", [](const Browsed&) { return true; }).has_value());
  std::this_thread::sleep_for(1s);  // the daemon's last reports on the registration
  const std::uint64_t before = switches_of("halvo-bonjour");
  constexpr int kPrograms = 20;
  for (int i = 0; i < kPrograms; ++i) {
    ASSERT_FALSE(run("dbus-send --system --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "
                     "org.freedesktop.DBus.GetId")
                     .empty());
  }
  // Each program joined and left: twice as many broadcasts as programs. A few wake-ups of its own are
  // allowed (a spurious one, the system's own traffic), far fewer than one per program.
  EXPECT_LT(switches_of("halvo-bonjour") - before, 6u);
}

// The system bus delivers a signal addressed to a connection past its match rules, so any local
// program can send one in avahi-daemon's words: only the bus may say the daemon left, and only the
// daemon what became of the entry group.
TEST_F(Advertisement, SignalsForgedByAnotherProgramLeaveTheRegistrationAlone) {
  auto dns_sd = system_dns_sd();
  announce::RegistrationContext context;
  announce::ServiceRef ref = nullptr;
  const std::vector<std::uint8_t> txt = {3, 'a', '=', 'b'};
  ASSERT_EQ(dns_sd->register_service({"Halvo-Sahte", "_halvo._tcp", "local.", kPort}, txt, &context, &ref), 0);
  ASSERT_TRUE(browse_until("Halvo-Sahte", [](const Browsed&) { return true; }).has_value());
  (void)dns_sd->process_result(ref);
  const std::vector<std::string> ours = bus_names_of(::getpid());
  ASSERT_FALSE(ours.empty());
  DBusConnection* bus = dbus_bus_get_private(DBUS_BUS_SYSTEM, nullptr);
  ASSERT_NE(bus, nullptr);
  for (const std::string& name : ours) {
    forge(bus, name, "", std::nullopt);
    // avahi-daemon names a group after its client and their counts.
    for (int client = 1; client <= 64; ++client) {
      for (int group = 1; group <= 2; ++group) {
        const std::string path = "/Client" + std::to_string(client) + "/EntryGroup" + std::to_string(group);
        forge(bus, name, path, 4);  // failed
        forge(bus, name, path, 3);  // collided
      }
    }
  }
  dbus_connection_flush(bus);
  dbus_connection_close(bus);
  dbus_connection_unref(bus);
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(dns_sd->process_result(ref), 0);
  EXPECT_EQ(context.error, 0);
  dns_sd->deallocate(ref);
}

TEST_F(Advertisement, StartsWithoutTheDaemonAndRegistersWhenItComesBack) {
  ASSERT_TRUE(daemon_script("stop-daemon"));
  auto state = make_state("Yedek");
  int before = testutil::count_logged("error=DNS-SD error -65537\n");
  auto ad = start(state, kPort, system_dns_sd(), [] { return true; });
  ASSERT_TRUE(ad.has_value());
  // Three attempts, two seconds apart, all refused the same way: one warning.
  std::this_thread::sleep_for(5s);
  EXPECT_EQ(testutil::count_logged("error=DNS-SD error -65537\n") - before, 1);

  ASSERT_TRUE(daemon_script("start-daemon"));
  auto found = browse_until("Halvo-Yedek", [](const Browsed& b) { return b.txt.count("fp") == 1; });
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->txt.at("fp"), state->identity().fingerprint);
}

TEST_F(Advertisement, RegistersAgainAfterTheDaemonRestarts) {
  auto state = make_state("Yeniden");
  auto ad = start(state, kPort, system_dns_sd(), [] { return true; });
  ASSERT_TRUE(ad.has_value());
  ASSERT_TRUE(browse_until("Halvo-Yeniden", [](const Browsed&) { return true; }).has_value());

  ASSERT_TRUE(daemon_script("stop-daemon"));
  std::this_thread::sleep_for(1s);
  ASSERT_TRUE(daemon_script("start-daemon"));
  auto found = browse_until("Halvo-Yeniden", [](const Browsed&) { return true; });
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->port, kPort);
}

TEST_F(Advertisement, DroppingTheHandleWithdrawsTheService) {
  auto state = make_state("Gecici");
  {
    auto ad = start(state, kPort, system_dns_sd(), [] { return true; });
    ASSERT_TRUE(ad.has_value());
    ASSERT_TRUE(browse_until("Halvo-Gecici", [](const Browsed&) { return true; }).has_value());
  }
  // Gone once the goodbye has reached the daemon's cache.
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (browse("Halvo-Gecici") && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(browse("Halvo-Gecici").has_value());
}

}  // namespace
}  // namespace halvo::announce_e2e
