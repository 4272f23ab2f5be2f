#include "app/churn_phases.h"

#include <array>
#include <thread>

#include "halvo-phone/client.h"
#include "halvo-phone/flows.h"

namespace halvo::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kIoLimit = 5s;
// Longer than the agent's handshake and upgrade limits (5 s each) with room for a loaded machine.
constexpr auto kStallLimit = 12s;
constexpr std::array kRandomPhases{ChurnPhase::tcp_only,    ChurnPhase::client_hello_part, ChurnPhase::half_handshake,
                                   ChurnPhase::mid_upgrade, ChurnPhase::upgraded,          ChurnPhase::authenticated,
                                   ChurnPhase::mid_message};

ChurnResult failed(std::string why) { return {std::move(why), {}}; }

// Where a piece of `size` bytes is cut: 0 to size - 1 bytes are sent.
std::size_t cut(std::uint32_t variant, std::size_t size) { return size == 0 ? 0 : variant % size; }

ChurnResult in_tls_phase(const ChurnTarget& target, const ChurnPlan& plan) {
  auto connection = RawConnection::open(target.port, kIoLimit);
  if (!connection) return failed("TCP connect failed");
  if (plan.phase != ChurnPhase::tcp_only) {
    const std::string hello = client_hello();
    if (hello.empty()) return failed("no ClientHello");
    const bool whole = plan.phase == ChurnPhase::half_handshake;
    // At least one byte: a cut at 0 would be the TCP-only phase again.
    const std::size_t sent = whole ? hello.size() : 1 + cut(plan.variant, hello.size() - 1);
    if (!connection->send(std::string_view(hello).substr(0, sent))) return failed("ClientHello not sent");
    if (whole) {
      const auto answer = connection->receive(1);
      if (!answer || answer->empty()) return failed("no ServerHello");
    }
  }
  std::this_thread::sleep_for(plan.hold);
  connection->close(plan.close);
  return {};
}

// TLS done and `request_bytes` of the upgrade request sent.
std::optional<std::string> start_upgrade(RawTls& tls, std::size_t request_bytes) {
  if (!tls.handshake()) return "TLS handshake failed";
  const std::string request = upgrade_request("127.0.0.1");
  if (!tls.write(std::string_view(request).substr(0, request_bytes))) return "upgrade request not sent";
  return std::nullopt;
}

void let_go(RawConnection& connection, RawTls& tls, const ChurnPlan& plan) {
  // Now and then the TLS layer says goodbye properly before the socket goes.
  if (plan.variant % 4 == 0) tls.close_notify();
  connection.close(plan.close);
}

ChurnResult in_upgrade_phase(const ChurnTarget& target, const ChurnPlan& plan) {
  auto connection = RawConnection::open(target.port, kIoLimit);
  if (!connection) return failed("TCP connect failed");
  RawTls tls(*connection);
  const std::size_t sent = cut(plan.variant / 4, upgrade_request("127.0.0.1").size());
  if (auto why = start_upgrade(tls, sent)) return failed(*why);
  std::this_thread::sleep_for(plan.hold);
  let_go(*connection, tls, plan);
  return {};
}

// Announced payload sizes: one that fits the short length, one the 16-bit length, and one above the
// agent's 64 KiB frame limit in the 64-bit length.
std::uint64_t announced_length(std::uint32_t variant) {
  switch (variant % 3) {
    case 0: return 1 + variant % 125;
    case 1: return 126 + variant % (65536 - 126);
    default: return 65537 + variant % (1 << 20);
  }
}

ChurnResult in_message_phase(const ChurnTarget& target, const ChurnPlan& plan) {
  auto connection = RawConnection::open(target.port, kIoLimit);
  if (!connection) return failed("TCP connect failed");
  RawTls tls(*connection);
  if (auto why = start_upgrade(tls, upgrade_request("127.0.0.1").size())) return failed(*why);
  const auto response = tls.read_until("\r\n\r\n", 4096);
  if (!response || response->rfind("HTTP/1.1 101", 0) != 0) return failed("upgrade not answered with 101");
  const std::uint64_t length = announced_length(plan.variant / 4);
  // Up to 8 KiB of the payload, never all of it; what the bytes are does not matter.
  const std::size_t part = cut(plan.variant / 16, static_cast<std::size_t>(std::min<std::uint64_t>(length, 8192)));
  const std::array<std::uint8_t, 4> mask{0x12, 0x34, 0x56, 0x78};
  if (!tls.write(frame_header(length, mask) + std::string(part, '\x5a'))) return failed("frame not sent");
  std::this_thread::sleep_for(plan.hold);
  let_go(*connection, tls, plan);
  return {};
}

// The reference phone, dropped (no close frame) or closed (close frame) once it is where the plan says.
ChurnResult in_session_phase(const ChurnTarget& target, const ChurnPlan& plan) {
  auto client = phone::connect("127.0.0.1", target.port);
  if (!client) return failed("connect: " + client.error().message());
  if (plan.phase == ChurnPhase::authenticated) {
    auto hello = phone::hello(*client, {target.client_id, target.name}, target.token);
    if (!hello) return failed("hello: " + hello.error().message());
    // Another churning connection of the same phone may replace this session at any moment; the
    // input is then refused, which is one more way for a connection to end.
    if (plan.variant % 2 == 0) (void)phone::send_confirmed(*client, client->messages().move(3.0F, -2.0F));
  } else if (plan.variant % 2 == 0) {
    if (auto pong = client->round_trip(kIoLimit); !pong) return failed("ping: " + pong.error().full_text());
  }
  client->wait(plan.hold);
  if (plan.variant % 4 < 2) client->close(500ms);
  return {};  // the client's destructor drops whatever is left of the connection
}

ChurnResult stalled(const ChurnTarget& target, const ChurnPlan& plan) {
  auto connection = RawConnection::open(target.port, kIoLimit);
  if (!connection) return failed("TCP connect failed");
  std::optional<RawTls> tls;
  if (plan.phase == ChurnPhase::stalled_upgrade) {
    tls.emplace(*connection);
    const std::size_t sent = cut(plan.variant, upgrade_request("127.0.0.1").size());
    if (auto why = start_upgrade(*tls, sent)) return failed(*why);
  }
  const auto start = Clock::now();
  if (!connection->wait_for_peer_close(kStallLimit)) return failed("the agent kept a stalled connection open");
  return {{}, std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start)};
}

}  // namespace

std::string_view phase_name(ChurnPhase phase) {
  constexpr std::array<std::string_view, kChurnPhases> names{"tcp-only",    "client-hello-part", "half-handshake",
                                                             "mid-upgrade", "upgraded",          "authenticated",
                                                             "mid-message", "stalled-tcp",       "stalled-upgrade"};
  return names[static_cast<std::size_t>(phase)];
}

std::vector<ChurnPlan> draw_plans(std::mt19937_64& random, std::size_t count, std::size_t stalled) {
  std::vector<ChurnPlan> plans(count);
  for (std::size_t i = 0; i < count; ++i) {
    auto& plan = plans[i];
    const auto draw = random();
    plan.phase = i < stalled ? (draw % 2 ? ChurnPhase::stalled_tcp : ChurnPhase::stalled_upgrade)
                             : kRandomPhases[draw % kRandomPhases.size()];
    plan.close = (draw >> 8) % 2 ? CloseStyle::reset : CloseStyle::fin;
    plan.variant = static_cast<std::uint32_t>(draw >> 32);
    plan.hold = std::chrono::milliseconds((draw >> 16) % 25);
  }
  return plans;
}

ChurnResult run_plan(const ChurnTarget& target, const ChurnPlan& plan) {
  switch (plan.phase) {
    case ChurnPhase::tcp_only:
    case ChurnPhase::client_hello_part:
    case ChurnPhase::half_handshake: return in_tls_phase(target, plan);
    case ChurnPhase::mid_upgrade: return in_upgrade_phase(target, plan);
    case ChurnPhase::mid_message: return in_message_phase(target, plan);
    case ChurnPhase::upgraded:
    case ChurnPhase::authenticated: return in_session_phase(target, plan);
    case ChurnPhase::stalled_tcp:
    case ChurnPhase::stalled_upgrade: return stalled(target, plan);
  }
  return failed("unknown phase");
}

}  // namespace halvo::testing
