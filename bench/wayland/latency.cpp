// The time from a phone's pointer frame to the motion a Wayland client receives, on a headless sway,
// mutter or KWin: the shipped `halvo` (its backend in halvo-wayland.so) against two floors on the same
// backend (transport_floor.h): the backend driven directly from this process, and a bare server that
// takes the same phone's frames over the same transport and drives it directly. All three are timed
// the same way: from just before the send to the client's wl_pointer.motion on the wire
// (WAYLAND_DEBUG=client of the tests' observer), not to GTK's own event, which waits for the client's
// next frame. Each round runs the three in turn, each leading in turn, so that a change of machine
// load falls on all. Run inside scripts/services/keyring, as root (sway runs as `nobody`).
// Then, unless `paced` is 0, the loopback benchmark's pings at 1,000 frames/s for `paced` seconds per
// run, the agent on this backend against the same floor (see paced_pings.h), in as many rounds.
//   halvo-wayland-latency-bench sway|mutter|kwin|x11 <halvo> [rounds=5] [moves=200] [paced=3]
// Prints one line per round and path, then the medians over rounds, in microseconds, and of the
// agent's ratios to each floor.

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/agent_harness.h"
#include "halvo-phone/client.h"
#include "halvo-phone/flows.h"
#include "input/linux/wayland/module.h"
#include "input/linux/wayland/virtual_input.h"
#include "paced_pings.h"
#include "round_stats.h"
#include "transport_floor.h"
#include "wayland/kwin_world.h"
#include "wayland/mutter/mutter_world.h"
#include "wayland/sway_session.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

using halvo::bench::DirectInput;
namespace round_stats = halvo::bench::rounds;
using round_stats::percentile;
using round_stats::Stats;
using round_stats::stats_of;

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

// Two far points of the primary monitor (at 0,0), as fractions and as the client's wl_pointer.motion
// carries them (the observer is fullscreen there).
struct Target {
  float fx, fy;
  std::string place;
};
Target kTargets[2];
double g_width = 1280, g_height = 720;

void set_targets(double width, double height) {
  g_width = width;
  g_height = height;
  const auto place = [](double v) { return std::to_string(static_cast<int>(v)) + ".00000000"; };
  kTargets[0] = {0.25f, 0.25f, ", " + place(width / 4) + ", " + place(height / 4) + ")"};
  kTargets[1] = {0.75f, 0.75f, ", " + place(width * 3 / 4) + ", " + place(height * 3 / 4) + ")"};
}

bool g_x11 = false;  // the witness is xev on the root window: "..., root:(X,Y),"

bool is_motion_to(const std::string& line, const Target& t) {
  if (g_x11) return line.find(t.place) != std::string::npos;
  return line.find("wl_pointer@") != std::string::npos && line.find(".motion(") != std::string::npos &&
         line.ends_with(t.place);
}

// Times `moves` moves made by `send(i)`; empty when a move was not seen within a second.
template <class Send>
std::vector<double> time_moves(Observer& seen, int moves, Send send) {
  std::vector<double> out;
  for (int i = 0; i < moves; ++i) {
    const Target& t = kTargets[i % 2];
    const std::size_t from = seen.mark();
    const auto start = Clock::now();
    if (!send(t)) return {};
    if (!seen.wait_for([&](const std::string& l) { return is_motion_to(l, t); }, 1000ms, from)) return {};
    out.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  return out;
}

int fail(const std::string& why) {
  std::fprintf(stderr, "wayland bench: %s\n", why.c_str());
  return 1;
}

// The compositor, the observing client on its primary monitor, and the environment the agent and
// the backend opened here find it with.
struct Desktop {
  std::unique_ptr<halvo::testing::SwaySession> sway;
  std::unique_ptr<halvo::testing::MutterWorld> mutter;
  std::unique_ptr<halvo::testing::KwinWorld> kwin;
  std::unique_ptr<halvo::testing::VirtualDisplay> xvfb;
  std::unique_ptr<Observer> seen;
  std::map<std::string, std::string> env;
  std::string why;
};

Desktop start_desktop(const std::string& kind, const std::filesystem::path& agent_data_home) {
  Desktop d;
  const std::vector<std::string> wire = {"/bin/sh", "-c", "exec \"$0\" 0 2>&1", HALVO_WAYLAND_OBSERVER};
  if (kind == "sway") {
    d.sway = std::make_unique<halvo::testing::SwaySession>();
    if (!d.sway->ready()) return d.why = "sway did not start: " + d.sway->log(), std::move(d);
    std::vector<std::string> argv = {"/usr/bin/env", "WAYLAND_DEBUG=client"};
    argv.insert(argv.end(), wire.begin(), wire.end());
    d.seen = d.sway->run(argv);
    d.env = {{"WAYLAND_DISPLAY", d.sway->wayland_socket()},
             {"SWAYSOCK", d.sway->sway_socket()},
             {"XDG_SESSION_TYPE", "wayland"}};
  } else if (kind == "x11") {
    // The X11 path for comparison: Xvfb (1280x800) and xev on its root window, line-buffered.
    d.xvfb = std::make_unique<halvo::testing::VirtualDisplay>(agent_data_home);
    if (d.xvfb->name().empty()) return d.why = "Xvfb did not start", std::move(d);
    g_x11 = true;
    g_width = 1280;
    g_height = 800;
    kTargets[0] = {0.25f, 0.25f, "root:(320,200)"};
    kTargets[1] = {0.75f, 0.75f, "root:(960,600)"};
    d.seen = std::make_unique<Observer>(std::vector<std::string>{"/usr/bin/stdbuf", "-oL", "/usr/bin/xev", "-root",
                                                                 "-event", "mouse"},
                                        std::map<std::string, std::string>{{"DISPLAY", d.xvfb->name()},
                                                                           {"PATH", "/usr/bin:/bin"}});
    // xev says nothing until an event comes: the warm-up moves show it listens.
    d.env = {{"DISPLAY", d.xvfb->name()}, {"GDK_BACKEND", "wayland"}};
    return d;
  } else if (kind == "kwin") {
    // KWin lends its fake input to programs named by a desktop entry in the agent's data folder.
    d.kwin = std::make_unique<halvo::testing::KwinWorld>(halvo::testing::KwinWorldOptions{agent_data_home, false});
    if (!d.kwin->failure().empty()) return d.why = "kwin did not start: " + d.kwin->failure(), std::move(d);
    set_targets(1920, 1080);
    auto env = halvo::testing::with_base_env(d.kwin->client_env());
    env["WAYLAND_DEBUG"] = "client";
    d.seen = std::make_unique<Observer>(wire, env);
    d.env = {{"WAYLAND_DISPLAY", d.kwin->socket_path()}, {"XDG_SESSION_TYPE", "wayland"}};
  } else {
    // On the session bus of the keyring session, which the agent needs as well.
    d.mutter = std::make_unique<halvo::testing::MutterWorld>(std::vector<std::string>{"1280x720"}, true, false);
    if (!d.mutter->started()) return d.why = "mutter did not start: " + d.mutter->why(), std::move(d);
    auto env = d.mutter->client_env();
    env["WAYLAND_DEBUG"] = "client";
    d.seen = std::make_unique<Observer>(wire, env);
    d.env = d.mutter->client_env();
  }
  if (!d.seen->wait_for_prefix("ready", 15s)) d.why = "the observer did not start";
  return d;
}

bool floor_move(DirectInput& floor, const Target& t) {
  floor.move(t.fx * g_width, t.fy * g_height);
  return true;
}

bool send_position(halvo::phone::Client& phone, const Target& t) {
  return phone.send(phone.messages().position(t.fx, t.fy)).has_value();
}

// The backend driven from this process, in the desktop's environment, which the transport floor
// started later inherits.
std::string open_floor(const std::string& kind, const Desktop& desktop, Observer& seen, DirectInput& floor) {
  if (desktop.kwin) desktop.kwin->enter();
  for (const auto& [name, value] : desktop.env) ::setenv(name.c_str(), value.c_str(), 1);
  if (auto why = halvo::bench::open_direct_input(kind, floor); !why.empty() || !g_x11) return why;
  // xev says nothing once it listens: a move is repeated until it shows one.
  for (int i = 0; i < 50; ++i) {
    const std::size_t from = seen.mark();
    XTestFakeMotionEvent(floor.x, -1, 10 + i, 10, CurrentTime);
    XFlush(floor.x);
    if (seen.wait_for_prefix("MotionNotify", 200ms, from)) return {};
  }
  return "xev saw no move";
}

// The shipped agent on the desktop, and a paired phone connected to it.
std::string start_agent(halvo::testing::TestAgent& agent, const Desktop& desktop, const std::string& halvo,
                        std::unique_ptr<halvo::testing::Child>& child, std::optional<halvo::phone::Client>& phone) {
  agent.write_settings();
  agent.write_paired({{kPhoneId, "Bench phone", kToken}});
  halvo::testing::ChildOptions options = agent.options({});
  options.argv[0] = halvo;
  for (const auto& [name, value] : desktop.env) options.env[name] = value;
  child = agent.start_with(options);
  if (!agent.wait_for_starts(*child, 1)) return "the agent did not start: " + child->err();
  auto client = halvo::phone::connect("127.0.0.1", agent.port());
  if (!client) return client.error().message();
  if (auto caps = halvo::phone::hello(*client, {kPhoneId, "Bench phone"}, kToken); !caps) return caps.error().message();
  phone = std::move(*client);
  return {};
}

// The transport alone, for scale: a WebSocket ping to the agent and its pong, no input.
std::vector<double> time_pings(halvo::phone::Client& phone, int count) {
  std::vector<double> out;
  for (int i = 0; i < count; ++i) {
    const auto start = Clock::now();
    if (!phone.round_trip(3000ms)) return {};
    out.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  return out;
}

struct Results {
  std::vector<Stats> agent, transport, floor, ping;
  // The processor time of the phone's send call in the agent's moves: encoding, TLS and the write, with
  // the kernel's loopback delivery that the write does. Not wall time: the agent's thread, woken by the
  // write, often runs on the phone's processor before the call returns.
  std::vector<Stats> send;
  std::vector<double> agent_cpu, agent_runs;  // per move, each round
};

double thread_cpu_us() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return double(now.tv_sec) * 1e6 + double(now.tv_nsec) / 1e3;
}

// The agent's processor time and the times its threads were put on a processor, from the kernel's
// scheduler statistics of each of its threads (/proc/PID/task/TID/schedstat: run time in ns, wait
// time, runs).
struct Scheduled {
  double cpu_us = 0, runs = 0;
};

Scheduled scheduled(pid_t pid) {
  Scheduled total;
  std::error_code error;
  const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
  for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
    std::ifstream in(task.path() / "schedstat");
    unsigned long long run_ns = 0, wait_ns = 0, runs = 0;
    if (in >> run_ns >> wait_ns >> runs) total = {total.cpu_us + double(run_ns) / 1e3, total.runs + double(runs)};
  }
  return total;
}

// The agent's moves, with the phone's part and the agent's processor time per move.
std::vector<double> agent_moves(int r, int moves, Observer& seen, halvo::phone::Client& phone, pid_t agent,
                                Results& out) {
  std::vector<double> sending;
  auto by_agent = [&](const Target& t) {
    const double start = thread_cpu_us();
    const bool sent = send_position(phone, t);
    sending.push_back(thread_cpu_us() - start);
    return sent;
  };
  const Scheduled before = scheduled(agent);
  auto times = time_moves(seen, moves, by_agent);
  const Scheduled after = scheduled(agent);
  if (times.empty()) return times;
  out.send.push_back(stats_of(sending));
  out.agent_cpu.push_back((after.cpu_us - before.cpu_us) / moves);
  out.agent_runs.push_back((after.runs - before.runs) / moves);
  std::printf("round %d send: p50 %.0f p99 %.0f us; agent per move: %.1f us of processor, %.2f runs\n", r + 1,
              out.send.back().p50, out.send.back().p99, out.agent_cpu.back(), out.agent_runs.back());
  return times;
}

// The three paths, with what each needs.
struct Paths {
  halvo::phone::Client& phone;  // paired with the agent
  pid_t agent;
  halvo::phone::Client& transport;  // connected to the transport floor
  DirectInput& floor;
};

constexpr const char* kPathNames[] = {"agent", "transport", "floor"};

// One round: the three paths in turn, each leading in turn, then the pings.
std::string run_round(int r, int moves, Observer& seen, Paths& paths, Results& out) {
  for (int i = 0; i < 3; ++i) {
    const int which = (i + r) % 3;
    std::vector<double> times;
    if (which == 0) times = agent_moves(r, moves, seen, paths.phone, paths.agent, out);
    if (which == 1) times = time_moves(seen, moves, [&](const Target& t) { return send_position(paths.transport, t); });
    if (which == 2) times = time_moves(seen, moves, [&](const Target& t) { return floor_move(paths.floor, t); });
    if (times.empty()) return "a move was not seen in round " + std::to_string(r + 1) + ", " + kPathNames[which];
    auto& into = which == 0 ? out.agent : which == 1 ? out.transport : out.floor;
    into.push_back(stats_of(times));
    std::printf("round %d %s: p50 %.0f p99 %.0f us\n", r + 1, kPathNames[which], into.back().p50, into.back().p99);
  }
  const auto pings = time_pings(paths.phone, moves);
  if (pings.empty()) return "the agent stopped answering";
  out.ping.push_back(stats_of(pings));
  std::printf("round %d ping: p50 %.0f p99 %.0f us\n", r + 1, out.ping.back().p50, out.ping.back().p99);
  return {};
}

// The pings at 1,000 frames/s, after the phone of the latency rounds has gone.
int paced(const std::string& kind, halvo::phone::Client& phone, std::uint16_t port, int rounds, double seconds) {
  phone.close(3000ms);
  std::string failure;
  const auto runs = halvo::bench::paced_pings(port, kPhoneId, kToken, rounds, seconds, failure);
  if (runs.empty()) return fail("the paced pings failed: " + failure);
  std::vector<double> p50, p99;
  for (std::size_t r = 0; r < runs.size(); ++r) {
    const auto& x = runs[r];
    std::printf("round %zu paced: agent p50 %.0f p99 %.0f us, %.0f frames/s; floor p50 %.0f p99 %.0f us\n", r + 1,
                x.agent_p50, x.agent_p99, x.agent_handled, x.floor_p50, x.floor_p99);
    p50.push_back(x.agent_p50 / x.floor_p50);
    p99.push_back(x.agent_p99 / x.floor_p99);
  }
  std::printf(
      "%s paced: rounds %zu ping p50 ratio median %.2f (min %.2f max %.2f) p99 ratio median %.2f (min %.2f max %.2f)\n",
      kind.c_str(), runs.size(), percentile(p50, 0.5), *std::min_element(p50.begin(), p50.end()),
      *std::max_element(p50.begin(), p50.end()), percentile(p99, 0.5), *std::min_element(p99.begin(), p99.end()),
      *std::max_element(p99.begin(), p99.end()));
  return 0;
}

// A warm-up of each path, not counted; then whatever the agent sent meanwhile is read.
bool warm_up(Observer& seen, Paths& paths) {
  return !time_moves(seen, 20, [&](const Target& t) { return send_position(paths.phone, t); }).empty() &&
         !time_moves(seen, 20, [&](const Target& t) { return send_position(paths.transport, t); }).empty() &&
         !time_moves(seen, 20, [&](const Target& t) { return floor_move(paths.floor, t); }).empty() &&
         paths.phone.round_trip(3000ms) && paths.transport.round_trip(3000ms);
}

void print_results(const std::string& kind, const Results& results) {
  round_stats::print_summary(kind + " agent", results.agent);
  round_stats::print_summary(kind + " transport", results.transport);
  round_stats::print_summary(kind + " floor", results.floor);
  round_stats::print_ratios(kind + " agent/transport", results.agent, results.transport);
  round_stats::print_ratios(kind + " agent/floor", results.agent, results.floor);
  round_stats::print_summary(kind + " ping", results.ping);
  round_stats::print_summary(kind + " send", results.send);
  std::printf("%s agent per move: %.1f us of processor, %.2f runs (medians over rounds)\n", kind.c_str(),
              percentile(results.agent_cpu, 0.5), percentile(results.agent_runs, 0.5));
}

}  // namespace

int main(int argc, char** argv) {
  if (halvo::bench::is_transport_floor(argc, argv)) return halvo::bench::serve_transport_floor(argc, argv);
  if (argc < 3) return fail("usage: halvo-wayland-latency-bench sway|mutter|kwin|x11 <halvo> [rounds] [moves] [paced]");
  if (!halvo::testing::inside_test_keyring()) return fail("run inside scripts/services/keyring");
  const std::string kind = argv[1];
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 5;
  const int moves = argc > 4 ? std::atoi(argv[4]) : 200;
  const double paced_seconds = argc > 5 ? std::atof(argv[5]) : 3;
  if (kind != "sway" && kind != "mutter" && kind != "kwin" && kind != "x11") return fail("no such compositor: " + kind);
  set_targets(1280, 720);

  halvo::testing::TestAgent agent;
  Desktop desktop = start_desktop(kind, agent.root() / "xdg");
  if (!desktop.why.empty()) return fail(desktop.why);
  Observer& seen = *desktop.seen;
  std::unique_ptr<halvo::testing::Child> child;
  std::optional<halvo::phone::Client> phone;
  if (auto why = start_agent(agent, desktop, argv[2], child, phone); !why.empty()) return fail(why);
  // After the agent: on KWin the floors' desktop entry then does not stand in the agent's way.
  DirectInput floor;
  if (auto why = open_floor(kind, desktop, seen, floor); !why.empty()) return fail(why);
  halvo::bench::TransportFloor server(kind, g_width, g_height, desktop.env, agent.root() / "transport-floor");
  if (server.port() == 0) return fail(server.failure());
  auto transport = halvo::phone::connect("127.0.0.1", server.port());
  if (!transport) return fail("no connection to the transport floor: " + transport.error().message());

  Paths paths{*phone, child->pid(), *transport, floor};
  if (!warm_up(seen, paths)) return fail("a warm-up move was not seen");
  Results results;
  for (int r = 0; r < rounds; ++r) {
    if (auto why = run_round(r, moves, seen, paths, results); !why.empty()) return fail(why);
  }
  print_results(kind, results);
  transport->close(3000ms);
  return paced_seconds > 0 ? paced(kind, *phone, agent.port(), rounds, paced_seconds) : 0;
}
