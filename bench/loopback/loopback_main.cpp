// halvo-loopback-bench AGENT [seconds-per-run [rounds]]: the shipped `halvo` program (AGENT) on an Xvfb
// of its own against the floor, a TLS 1.3 WebSocket server built from the same libraries on the same
// runtime that only reads (halvo-bench-server echo). Runs of the two alternate, so that both see the
// machine in the same state; at 1,000 frames/s three diagnostic servers take their turns with them
// (see bench()). Prints one JSON document on standard output, a summary on standard error.
// Must run inside scripts/services/keyring. Allocations are counted with the perf probe
// probe_libc:malloc when it exists (scripts/bench adds it).

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop/status_watcher.h"
#include "halvo-phone/messages.h"
#include "loopback/agent_process.h"
#include "loopback/child_process.h"
#include "loopback/idle.h"
#include "loopback/pipelined.h"
#include "loopback/server_process.h"
#include "protocol/envelope.h"

namespace halvo::bench {
namespace {

using nlohmann::ordered_json;
using std::chrono::milliseconds;

constexpr int kIdleConnections = 16;
constexpr const char* kClientId = "bench-phone";
constexpr const char* kToken = "bench-phone-token-0123456789abcdef";

std::filesystem::path sibling(const char* name) {
  return std::filesystem::read_symlink("/proc/self/exe").parent_path() / name;
}

// A round of moves that cancel out, then one that does not: the pointer must end at the start plus
// (7, -4), however the agent merged them. The round traces a square, 16 moves to a side, so that the
// sum of a few moves in a row is never zero: merged moves still move the pointer, as a finger's do.
struct Moves {
  std::vector<std::string> frames;
  std::string last;
  std::string home;  // the middle of the screen
};

Moves moves() {
  constexpr int kSide = 16;
  constexpr float kStep = 4;
  const float steps[4][2] = {{kStep, 0}, {0, kStep}, {-kStep, 0}, {0, -kStep}};
  phone::Messages m;
  Moves out{{}, protocol::encode(m.move(7, -4)), protocol::encode(m.position(0.5f, 0.5f))};
  for (const auto& step : steps) {
    for (int i = 0; i < kSide; ++i) out.frames.push_back(protocol::encode(m.move(step[0], step[1])));
  }
  return out;
}

ordered_json sample(const StreamResult& r, double cpu_seconds) {
  ordered_json out;
  out["frames"] = r.frames;
  out["sent_per_second"] = r.sent_per_second();
  out["handled_per_second"] = r.handled_per_second();
  out["drain_lag_ms"] = (r.drained_seconds - r.sending_seconds) * 1000;
  out["pings"] = r.rtt_us.size();
  out["rtt_p50_us"] = percentile(r.rtt_us, 0.50);
  out["rtt_p99_us"] = percentile(r.rtt_us, 0.99);
  out["rtt_max_us"] = percentile(r.rtt_us, 1.0);
  out["cpu_ms_per_1000_frames"] = r.frames ? cpu_seconds * 1e6 / double(r.frames) : 0.0;
  if (!r.failure.empty()) out["failure"] = r.failure;
  return out;
}

struct Side {
  std::string name;
  std::uint16_t port;
  pid_t pid;
  bool authenticates;
  std::unique_ptr<PipelinedPhone> phone;
  std::string token = kToken;  // the bench phone's, for servers that authenticate it
};

std::string hello(const std::string& token) {
  phone::Messages m;
  return protocol::encode(m.hello(kClientId, "Bench", token));
}

void connect_phone(Side& side) {
  side.phone = std::make_unique<PipelinedPhone>(side.port, hello(side.token), side.authenticates);
}

ordered_json run(Side& side, double rate, std::size_t per_write, milliseconds duration, const Moves& mv) {
  StreamPlan plan{rate, per_write, duration, milliseconds(10), mv.frames, mv.last};
  const double before = process_cpu_seconds(side.pid);
  StreamResult r = side.phone->stream(plan);
  return sample(r, process_cpu_seconds(side.pid) - before);
}

// Calls of malloc in `pid` while `body` runs, from `perf stat` on the probe; nothing without it.
template <class Body>
std::optional<double> mallocs_during(pid_t pid, double seconds, Body body) {
  const std::string out = "/tmp/halvo-bench-perf-" + std::to_string(::getpid());
  const pid_t perf = ::fork();
  if (perf == 0) {
    const std::string p = std::to_string(pid), s = std::to_string(seconds);
    ::execlp("perf", "perf", "stat", "-x,", "-e", "probe_libc:malloc", "-o", out.c_str(), "-p", p.c_str(), "--",
             "sleep", s.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  std::this_thread::sleep_for(milliseconds(300));  // perf attaches
  body();
  int status = 0;
  ::waitpid(perf, &status, 0);
  std::ifstream in(out);
  std::string line;
  std::optional<double> count;
  while (std::getline(in, line)) {
    if (line.find("probe_libc:malloc") != std::string::npos && !line.empty() && std::isdigit(line[0])) {
      count = std::stod(line.substr(0, line.find(',')));
    }
  }
  std::filesystem::remove(out);
  return count;
}

ordered_json memory_with_idle(const Side& side) {
  std::vector<std::unique_ptr<PipelinedPhone>> idle;
  for (int i = 0; i < kIdleConnections; ++i) idle.push_back(std::make_unique<PipelinedPhone>(side.port, "", false));
  std::this_thread::sleep_for(milliseconds(500));
  const Memory m = process_memory(side.pid);
  return {{"rss_kib", m.rss_kib}, {"peak_kib", m.peak_kib}};
}

// The agent started at login (`--background`) on a desktop with a tray host, or without one, with 16
// idle phones; null when no tray host can be started here (no session bus).
ordered_json background_memory(const std::filesystem::path& agent_program, bool tray_host) {
  std::optional<testing::StatusWatcher> watcher;
  if (tray_host) watcher.emplace();
  if (watcher && !watcher->running()) {
    std::cerr << "no tray host, its figure is left out: " << watcher->error() << "\n";
    return nullptr;
  }
  AgentProcess background(agent_program, kClientId, kToken, Interface::Background);
  std::this_thread::sleep_for(milliseconds(3000));
  return memory_with_idle(Side{"agent_background", background.port(), background.pid(), true, nullptr});
}

// The agent in each way it can be started, each with 16 idle phones: resident size, and where it lies
// (the process's own memory, then the files mapped, the largest first).
int memory_modes(const std::filesystem::path& agent_program) {
  ordered_json doc;
  struct Mode {
    const char* name;
    Interface interface;
    bool tray_host;
  };
  const Mode modes[] = {{"headless", Interface::Headless, false},
                        {"background", Interface::Background, false},
                        {"background_tray_host", Interface::Background, true},
                        {"window", Interface::Window, false}};
  for (const auto& [name, mode, tray_host] : modes) {
    std::optional<testing::StatusWatcher> watcher;
    if (tray_host) watcher.emplace();
    if (watcher && !watcher->running()) {
      std::cerr << "no tray host, " << name << " is left out: " << watcher->error() << "\n";
      continue;
    }
    AgentProcess agent(agent_program, kClientId, kToken, mode);
    // The interface settles (tray, window, its web process) before the phones come.
    std::this_thread::sleep_for(milliseconds(3000));
    const Side side{name, agent.port(), agent.pid(), true, nullptr};
    ordered_json entry = memory_with_idle(side);
    std::vector<std::pair<std::uint64_t, std::string>> files;
    for (const auto& [file, kib] : resident_by_file(agent.pid())) files.emplace_back(kib, file);
    std::sort(files.rbegin(), files.rend());
    for (std::size_t i = 0; i < files.size() && i < 15; ++i) entry["resident_kib"][files[i].second] = files[i].first;
    doc[name] = entry;
  }
  std::cout << doc.dump(2) << std::endl;
  return 0;
}

std::string now_text() {
  const std::time_t now = std::time(nullptr);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M UTC", std::gmtime(&now));
  return text;
}

std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string a, b, c;
  in >> a >> b >> c;
  return a + " " + b + " " + c;
}

// `count` rounds at `rate`, at most `per_write` frames per write, each a run of every side in turn;
// the side that goes first moves on by one each round.
ordered_json rounds(const std::vector<Side*>& sides, double rate, std::size_t per_write, int count,
                    milliseconds duration, const Moves& mv) {
  ordered_json out = ordered_json::array();
  const std::size_t n = sides.size();
  for (int i = 0; i < count; ++i) {
    ordered_json round;
    for (std::size_t k = 0; k < n; ++k) {
      Side& s = *sides[(static_cast<std::size_t>(i) + k) % n];
      // The other phones are silent through this run (and its drain, seconds in a flood).
      for (Side* other : sides) {
        if (other != &s) other->phone->keep_alive();
      }
      round[s.name] = run(s, rate, per_write, duration, mv);
    }
    round["load"] = load_average();
    std::cerr << "rate " << rate << " per write " << per_write << " round " << i << ": " << round.dump() << "\n";
    out.push_back(round);
  }
  return out;
}

int bench(const std::filesystem::path& agent_program, milliseconds duration, int count) {
  const Moves mv = moves();
  ServerProcess floor_server(sibling("halvo-bench-server"), "echo");
  AgentProcess agent(agent_program, kClientId, kToken);
  ordered_json doc;
  doc["date"] = now_text();
  doc["cores"] = std::thread::hardware_concurrency();
  doc["load_at_start"] = load_average();
  doc["agent"] = agent_program.string();
  doc["seconds_per_run"] = std::chrono::duration<double>(duration).count();
  doc["memory_idle"] = {{"agent_kib", agent.memory().rss_kib}, {"floor_kib", floor_server.memory().rss_kib}};

  std::vector<Side> sides;
  sides.push_back({"agent", agent.port(), agent.pid(), true, nullptr});
  sides.push_back({"floor", floor_server.port(), floor_server.pid(), false, nullptr});
  for (auto& s : sides) doc["memory_16_idle"][s.name] = memory_with_idle(s);
  // The same with the interface up as at login (tray icon, window hidden), without a tray host and with one.
  doc["memory_16_idle"]["agent_background"] = background_memory(agent_program, false);
  if (auto with_host = background_memory(agent_program, true); !with_host.is_null()) {
    doc["memory_16_idle"]["agent_background_tray_host"] = with_host;
  }
  std::this_thread::sleep_for(milliseconds(500));

  // Where the agent's time goes, measured in the same rounds at 1,000 frames/s: the agent's own code
  // (its server with an injector that does nothing), the floor plus the X11 sink's pointer move per
  // frame on an Xvfb of its own, and the floor with the scheduling the agent asks for while a phone
  // is in control. None is a figure of the shipped agent.
  ServerProcess without_x(sibling("halvo-bench-server"), "agent");
  XvfbProcess other_display;
  ServerProcess floor_x(sibling("halvo-bench-server"), "echo-x11", 0, other_display.display());
  ServerProcess floor_latency(sibling("halvo-bench-server"), "echo-latency");
  std::vector<Side> diagnostics;
  diagnostics.push_back({"agent_without_x", without_x.port(), without_x.pid(), true, nullptr, without_x.token()});
  diagnostics.push_back({"floor_with_x", floor_x.port(), floor_x.pid(), false, nullptr});
  diagnostics.push_back({"floor_latency", floor_latency.port(), floor_latency.pid(), false, nullptr});

  // The pointer starts in the middle; the warm-up run's moves cancel out up to its last one.
  StreamPlan home{0, 1, milliseconds(0), milliseconds(10), {mv.home}, mv.home};
  for (auto* group : {&sides, &diagnostics}) {
    for (auto& s : *group) {
      connect_phone(s);
      static_cast<void>(s.phone->stream(home));
    }
  }

  // Paced runs batch what is due, up to a phone's burst; the floods are one of a phone writing each
  // frame as it has it, as fast as it can, and one that packs 256 frames into every write.
  const std::vector<Side*> pair{&sides[0], &sides[1]};
  doc["rate_1000"] =
      rounds({&sides[0], &sides[1], &diagnostics[0], &diagnostics[1], &diagnostics[2]}, 1000, 256, count, duration, mv);
  doc["rate_30000"] = rounds(pair, 30000, 256, std::max(3, count / 2), duration, mv);
  doc["flood_phone"] = rounds(pair, 0, 1, std::max(3, count / 2), duration, mv);
  ordered_json flood = rounds(pair, 0, 256, std::max(3, count / 2), duration, mv);
  // Every run of the agent moves the pointer by (7, -4) in all, starting from the middle.
  const auto at = agent.pointer();
  const int runs = count + 3 * std::max(3, count / 2);
  doc["pointer"] = {{"expected", {960 + 7 * runs, 540 - 4 * runs}},
                    {"final", at ? ordered_json{at->first, at->second} : ordered_json()}};
  doc["flood"] = flood;

  for (auto& s : sides) {
    std::uint64_t frames = 0;
    auto mallocs = mallocs_during(s.pid, 3.0, [&] {
      StreamPlan plan{1000, 256, milliseconds(2000), milliseconds(10), mv.frames, {}};
      frames = s.phone->stream(plan).frames;
    });
    doc["allocations"][s.name] =
        mallocs ? ordered_json{{"mallocs", *mallocs}, {"frames", frames}, {"per_frame", *mallocs / double(frames)}}
                : ordered_json();
  }
  doc["memory_after"] = {{"agent_kib", agent.memory().rss_kib}, {"floor_kib", floor_server.memory().rss_kib}};
  doc["load_at_end"] = load_average();
  std::cout << doc.dump(2) << std::endl;
  return 0;
}

}  // namespace
}  // namespace halvo::bench

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: halvo-loopback-bench AGENT [seconds-per-run [rounds]]\n"
                 "       halvo-loopback-bench --memory AGENT\n"
                 "       halvo-loopback-bench --idle AGENT [seconds-per-run [rounds]]\n";
    return 2;
  }
  try {
    if (std::string(argv[1]) == "--memory" && argc > 2) return halvo::bench::memory_modes(argv[2]);
    if (std::string(argv[1]) == "--idle" && argc > 2) {
      const double seconds = argc > 3 ? std::stod(argv[3]) : 60;
      const int count = argc > 4 ? std::stoi(argv[4]) : 3;
      return halvo::bench::idle_modes(argv[2], std::chrono::milliseconds(static_cast<long>(seconds * 1000)), count,
                                      halvo::bench::kClientId, halvo::bench::kToken);
    }
    const double seconds = argc > 2 ? std::stod(argv[2]) : 5;
    const int count = argc > 3 ? std::stoi(argv[3]) : 5;
    return halvo::bench::bench(argv[1], std::chrono::milliseconds(static_cast<long>(seconds * 1000)), count);
  } catch (const std::exception& e) {
    std::cerr << "halvo-loopback-bench: " << e.what() << "\n";
    return 1;
  }
}
