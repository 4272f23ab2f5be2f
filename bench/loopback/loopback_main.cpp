// halvo-loopback-bench [seconds-per-rate [server-threads]]: the agent's control server and the echo server (the floor),
// each in a child process, measured by the same reference phone with the same TLS and WebSocket
// settings. Prints one JSON document on standard output and a summary on standard error.

#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "halvo-phone/client.h"
#include "loopback/bench_server.h"
#include "loopback/load.h"
#include "loopback/server_process.h"

namespace halvo::bench {
namespace {

using nlohmann::ordered_json;
using std::chrono::milliseconds;

constexpr int kIdleConnections = 16;
const std::vector<std::uint32_t> kRates{120, 1000, 0};  // 0: as fast as possible

struct Target {
  std::string name;  // "agent" or "echo"
  std::unique_ptr<ServerProcess> server;
  bool authenticates;
};

std::filesystem::path sibling(const char* name) {
  return std::filesystem::read_symlink("/proc/self/exe").parent_path() / name;
}

phone::ConnectOptions options() {
  phone::ConnectOptions o;
  o.connect_timeout = milliseconds(5000);
  o.write_timeout = milliseconds(5000);
  return o;
}

ordered_json memory_json(const Memory& m) { return {{"rss_kib", m.rss_kib}, {"peak_kib", m.peak_kib}}; }

// A phone that holds the session on the agent; on the echo server the same messages go unanswered.
phone::Client connect_phone(Target& target) {
  auto client = phone::connect("127.0.0.1", target.server->port(), options());
  if (!client) throw std::runtime_error(target.name + ": connect: " + client.error().message());
  auto hello = client->messages().hello(std::string(kBenchClientId), "Bench", target.server->token());
  if (auto sent = client->send(hello); !sent) throw std::runtime_error(sent.error().full_text());
  if (target.authenticates) {
    auto reply = client->receive(milliseconds(5000));
    if (!reply || !reply->has_capabilities()) throw std::runtime_error(target.name + ": no capabilities");
  }
  for (int i = 0; i < 50; ++i) static_cast<void>(client->round_trip(milliseconds(2000)));  // warm-up
  return std::move(*client);
}

ordered_json idle_connections(Target& target) {
  std::vector<phone::Client> idle;
  for (int i = 0; i < kIdleConnections; ++i) {
    auto client = phone::connect("127.0.0.1", target.server->port(), options());
    if (!client) throw std::runtime_error(target.name + ": idle connection: " + client.error().message());
    idle.push_back(std::move(*client));
  }
  std::this_thread::sleep_for(milliseconds(500));
  ordered_json out = memory_json(target.server->memory());
  for (auto& client : idle) client.close();
  // The server releases a connection's slot once its task has ended.
  std::this_thread::sleep_for(milliseconds(500));
  return out;
}

ordered_json run_rate(Target& target, std::uint32_t rate, milliseconds duration) {
  phone::Client client = connect_phone(target);
  const double cpu_before = target.server->cpu_seconds();
  LoadResult result = stream(client, LoadPlan{rate, duration, milliseconds(10)});
  const double cpu = target.server->cpu_seconds() - cpu_before;
  client.close();
  ordered_json out;
  out["rate"] = rate == 0 ? ordered_json("max") : ordered_json(rate);
  out["frames"] = result.frames;
  out["frames_per_second"] = result.frames_per_second();
  out["pings"] = result.rtt_us.size();
  out["rtt_p50_us"] = percentile(result.rtt_us, 0.50);
  out["rtt_p99_us"] = percentile(result.rtt_us, 0.99);
  out["rtt_max_us"] = percentile(result.rtt_us, 1.0);
  out["cpu_seconds"] = cpu;
  out["cpu_ms_per_1000_frames"] = result.frames > 0 ? cpu * 1e6 / static_cast<double>(result.frames) : 0.0;
  if (!result.failure.empty()) out["failure"] = result.failure;
  return out;
}

std::string today() {
  const std::time_t now = std::time(nullptr);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M UTC", std::gmtime(&now));
  return text;
}

void summarise(const ordered_json& doc) {
  for (const auto& [name, target] : doc["servers"].items()) {
    std::cerr << name << ": idle " << target["memory_idle"]["peak_kib"] << " KiB, 16 idle connections "
              << target["memory_16_idle"]["peak_kib"] << " KiB, after flood " << target["memory_after_flood"]["peak_kib"]
              << " KiB (peak)\n";
    for (const auto& run : target["runs"]) {
      std::cerr << "  rate " << run["rate"] << ": " << run["frames_per_second"] << " frames/s, rtt p50 "
                << run["rtt_p50_us"] << " us, p99 " << run["rtt_p99_us"] << " us, max " << run["rtt_max_us"]
                << " us, cpu " << run["cpu_ms_per_1000_frames"] << " ms/1000 frames\n";
    }
  }
  for (const auto& ratio : doc["ratios"]) std::cerr << "ratio " << ratio.dump() << "\n";
}

int run(milliseconds duration, unsigned threads) {
  const auto program = sibling("halvo-bench-server");
  std::vector<Target> targets;
  targets.push_back(Target{"agent", std::make_unique<ServerProcess>(program, "agent", threads), true});
  targets.push_back(Target{"echo", std::make_unique<ServerProcess>(program, "echo", threads), false});
  std::this_thread::sleep_for(milliseconds(500));

  ordered_json doc;
  doc["date"] = today();
  doc["cores"] = std::thread::hardware_concurrency();
  doc["server_threads"] = threads == 0 ? std::thread::hardware_concurrency() : threads;
  doc["seconds_per_rate"] = std::chrono::duration<double>(duration).count();
  ordered_json servers = ordered_json::object();
  for (auto& t : targets) servers[t.name]["memory_idle"] = memory_json(t.server->memory());
  for (auto& t : targets) servers[t.name]["memory_16_idle"] = idle_connections(t);
  // Rate by rate, the agent and then the floor, so that both see the machine in the same state.
  for (std::uint32_t rate : kRates) {
    for (auto& t : targets) servers[t.name]["runs"].push_back(run_rate(t, rate, duration));
  }
  for (auto& t : targets) servers[t.name]["memory_after_flood"] = memory_json(t.server->memory());
  doc["servers"] = servers;

  ordered_json ratios = ordered_json::array();
  for (std::size_t i = 0; i < kRates.size(); ++i) {
    const auto& a = servers["agent"]["runs"][i];
    const auto& e = servers["echo"]["runs"][i];
    ratios.push_back({{"rate", a["rate"]},
                      {"p50", a["rtt_p50_us"].get<double>() / e["rtt_p50_us"].get<double>()},
                      {"p99", a["rtt_p99_us"].get<double>() / e["rtt_p99_us"].get<double>()}});
  }
  doc["ratios"] = ratios;
  std::cout << doc.dump(2) << std::endl;
  summarise(doc);
  return 0;
}

}  // namespace
}  // namespace halvo::bench

int main(int argc, char** argv) {
  try {
    const long seconds = argc > 1 ? std::stol(argv[1]) : 10;
    const unsigned long threads = argc > 2 ? std::stoul(argv[2]) : 0;
    return halvo::bench::run(std::chrono::seconds(seconds), static_cast<unsigned>(threads));
  } catch (const std::exception& e) {
    std::cerr << "halvo-loopback-bench: " << e.what() << "\n";
    return 1;
  }
}
