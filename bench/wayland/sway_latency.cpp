// The time from a phone's pointer frame to the motion a Wayland client sees, on a headless sway: the
// shipped `halvo` (its wlroots backend, in halvo-wayland.so) against the floor, the same backend's
// virtual pointer driven directly from this process. Both are timed the same way: from just before
// the send to the observer's "motion X Y" line. Rounds alternate the two so that a change of machine
// load falls on both. Run inside scripts/services/keyring, as root (sway runs as `nobody`).
//   halvo-wayland-latency-bench <halvo> [rounds=5] [moves=200]
// Prints one line per round and path, then the medians over rounds, in microseconds.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/agent_harness.h"
#include "halvo-phone/client.h"
#include "halvo-phone/flows.h"
#include "input/linux/wayland/module.h"
#include "input/linux/wayland/virtual_input.h"
#include "wayland/sway_session.h"

// The backend logs through the module; here its lines go to standard error.
namespace halvo::input::wayland {
void log_event(log::Level, std::string_view message, std::string_view error) {
  std::fprintf(stderr, "backend: %.*s %.*s\n", static_cast<int>(message.size()), message.data(),
               static_cast<int>(error.size()), error.data());
}
}  // namespace halvo::input::wayland

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using halvo::testing::Observer;

constexpr const char* kPhoneId = "bench-phone";
constexpr const char* kToken = "token-of-the-bench-phone";

// Two far points of HEADLESS-1 (1280x720, the primary), as fractions and as the client sees them.
struct Target {
  float fx, fy;
  std::string line;
};
const Target kTargets[2] = {{0.25f, 0.25f, "motion 320 180"}, {0.75f, 0.75f, "motion 960 540"}};

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  const std::size_t i = std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())));
  return v[i];
}

struct Stats {
  double p50, p99;
};

// Times `moves` moves made by `send(i)`; empty when a move was not seen within a second.
template <class Send>
std::vector<double> time_moves(Observer& seen, int moves, Send send) {
  std::vector<double> out;
  for (int i = 0; i < moves; ++i) {
    const Target& t = kTargets[i % 2];
    const std::size_t from = seen.mark();
    const auto start = Clock::now();
    if (!send(t)) return {};
    if (!seen.wait_for([&](const std::string& l) { return l == t.line; }, 1000ms, from)) return {};
    out.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  return out;
}

void print_summary(const char* name, const std::vector<Stats>& rounds) {
  std::vector<double> p50, p99;
  for (const Stats& s : rounds) {
    p50.push_back(s.p50);
    p99.push_back(s.p99);
  }
  std::printf("%s: rounds %zu p50 median %.0f (min %.0f max %.0f) p99 median %.0f (min %.0f max %.0f)\n", name,
              rounds.size(), percentile(p50, 0.5), *std::min_element(p50.begin(), p50.end()),
              *std::max_element(p50.begin(), p50.end()), percentile(p99, 0.5),
              *std::min_element(p99.begin(), p99.end()), *std::max_element(p99.begin(), p99.end()));
}

int fail(const std::string& why) {
  std::fprintf(stderr, "wayland bench: %s\n", why.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return fail("usage: halvo-wayland-latency-bench <halvo> [rounds] [moves]");
  if (!halvo::testing::inside_test_keyring()) return fail("run inside scripts/services/keyring");
  const std::string halvo = argv[1];
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  const int moves = argc > 3 ? std::atoi(argv[3]) : 200;

  halvo::testing::SwaySession sway;
  if (!sway.ready()) return fail("sway did not start: " + sway.log());
  auto seen = sway.observe(0);
  if (!seen->wait_for_prefix("ready", 15s)) return fail("the observer did not start");

  halvo::testing::TestAgent agent;
  agent.write_settings();
  agent.write_paired({{kPhoneId, "Bench phone", kToken}});
  halvo::testing::ChildOptions options = agent.options({});
  options.argv[0] = halvo;
  options.env["WAYLAND_DISPLAY"] = sway.wayland_socket();
  options.env["XDG_SESSION_TYPE"] = "wayland";
  options.env["SWAYSOCK"] = sway.sway_socket();
  auto child = agent.start_with(options);
  if (!agent.wait_for_starts(*child, 1)) return fail("the agent did not start: " + child->err());
  auto phone = halvo::phone::connect("127.0.0.1", agent.port());
  if (!phone) return fail(phone.error().message());
  if (auto caps = halvo::phone::hello(*phone, {kPhoneId, "Bench phone"}, kToken); !caps)
    return fail(caps.error().message());

  // The floor: the same backend in this process, on the same display.
  ::setenv("WAYLAND_DISPLAY", sway.wayland_socket().c_str(), 1);
  ::setenv("SWAYSOCK", sway.sway_socket().c_str(), 1);
  std::string missing;
  auto direct = halvo::input::wayland::open_wlroots(missing);
  if (!direct) return fail("open_wlroots: " + missing);

  auto by_agent = [&](const Target& t) {
    if (!phone->send(phone->messages().position(t.fx, t.fy))) return false;
    return true;
  };
  auto by_floor = [&](const Target& t) {
    direct->motion_absolute({t.fx * 1280.0, t.fy * 720.0});
    direct->flush();
    return true;
  };
  // A warm-up of each, not counted.
  if (time_moves(*seen, 20, by_agent).empty() || time_moves(*seen, 20, by_floor).empty())
    return fail("a warm-up move was not seen");

  std::vector<Stats> agent_stats, floor_stats;
  for (int r = 0; r < rounds; ++r) {
    for (int which = 0; which < 2; ++which) {
      // Odd rounds start with the floor.
      const bool agent_turn = (which == 0) == (r % 2 == 0);
      auto times = agent_turn ? time_moves(*seen, moves, by_agent) : time_moves(*seen, moves, by_floor);
      if (times.empty()) return fail(std::string("a move was not seen in round ") + std::to_string(r + 1));
      const Stats s{percentile(times, 0.5), percentile(times, 0.99)};
      (agent_turn ? agent_stats : floor_stats).push_back(s);
      std::printf("round %d %s: p50 %.0f p99 %.0f us\n", r + 1, agent_turn ? "agent" : "floor", s.p50, s.p99);
      // Whatever the agent sent meanwhile (heartbeats) is read, and everything sent is handled.
      if (agent_turn && !phone->round_trip(3000ms)) return fail("the agent stopped answering");
    }
  }
  print_summary("sway agent", agent_stats);
  print_summary("sway floor", floor_stats);
  return 0;
}
