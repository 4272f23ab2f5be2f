// The shipped agent left alone: how often its threads wake, how much processor time it takes and how
// much memory it holds while nothing happens, in each way it is started and with a phone connected
// that only keeps its connection alive. A wake-up is a context switch of any of its threads (what a
// power monitor counts); the time is user plus system time. Each mode runs `rounds` times, each round
// on a new agent, and the report takes the median and the spread.

#include "loopback/idle.h"

#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "halvo-phone/messages.h"
#include "loopback/agent_process.h"
#include "loopback/pipelined.h"
#include "protocol/envelope.h"
#include "support/files.h"

namespace halvo::bench {
namespace {

using nlohmann::ordered_json;
using std::chrono::milliseconds;

// How long a started agent is left to settle (tray, window, web process, a phone's session) before
// the count starts, once its service is announced; and how long the announcement is waited for.
constexpr milliseconds kSettle{5000};
constexpr milliseconds kAnnounceLimit{60000};
// What the agent logs once avahi-daemon has its service: until then it retries, which is no idle.
constexpr const char* kAnnounced = "cihaz keşfi yayını hazır";
// A phone's sign of life while it shows its remote and the user does nothing.
constexpr milliseconds kPhoneHeartbeat{2000};

std::uint64_t field(const std::string& text, const std::string& name) {
  const auto at = text.find("\n" + name + ":");
  if (at == std::string::npos) return 0;
  return std::stoull(text.substr(at + name.size() + 2));
}

std::string name_of(const std::string& status) {
  const auto at = status.find("Name:\t");
  if (at == std::string::npos) return "?";
  return status.substr(at + 6, status.find('\n', at) - at - 6);
}

// Context switches by thread id, with each thread's name.
struct Thread {
  std::string name;
  std::uint64_t switches = 0;
};

std::map<int, Thread> threads(pid_t pid) {
  std::map<int, Thread> out;
  const std::string dir = "/proc/" + std::to_string(pid) + "/task";
  DIR* tasks = ::opendir(dir.c_str());
  if (tasks == nullptr) return out;
  while (const dirent* entry = ::readdir(tasks)) {
    if (entry->d_name[0] == '.') continue;
    const std::string status = testing::read_text(dir + "/" + entry->d_name + "/status");
    out[std::atoi(entry->d_name)] = {name_of(status), field(status, "voluntary_ctxt_switches") +
                                                          field(status, "nonvoluntary_ctxt_switches")};
  }
  ::closedir(tasks);
  return out;
}

// The resident KiB of the agent's children (the web view's processes), by name.
std::map<std::string, std::uint64_t> children_memory(pid_t parent) {
  std::map<std::string, std::uint64_t> out;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return out;
  while (const dirent* entry = ::readdir(proc)) {
    const int pid = std::atoi(entry->d_name);
    if (pid <= 0) continue;
    const std::string status = testing::read_text("/proc/" + std::to_string(pid) + "/status");
    if (field(status, "PPid") != static_cast<std::uint64_t>(parent)) continue;
    out[name_of(status)] += process_memory(pid).rss_kib;
  }
  ::closedir(proc);
  return out;
}

// The machine's load average over the last minute: other programs' work shows in the wake-ups of a
// shared bus or daemon, and in the scheduling of the agent's own threads.
double load_average() {
  double load = 0;
  std::ifstream("/proc/loadavg") >> load;
  return load;
}

ordered_json measure(pid_t pid, milliseconds duration, const std::function<void()>& meanwhile) {
  const double load_before = load_average();
  const auto before = threads(pid);
  const double cpu_before = process_cpu_seconds(pid);
  const auto start = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - start < duration) {
    if (meanwhile) meanwhile();
    std::this_thread::sleep_for(std::min(kPhoneHeartbeat, duration));
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const auto after = threads(pid);
  const double cpu = process_cpu_seconds(pid) - cpu_before;
  std::uint64_t wakeups = 0;
  std::map<std::string, double> by_thread;
  std::map<std::string, int> seen;
  for (const auto& [tid, thread] : after) {
    const auto earlier = before.find(tid);
    const std::uint64_t switches = thread.switches - (earlier != before.end() ? earlier->second.switches : 0);
    wakeups += switches;
    // Threads started by a library take their starter's name: the first (oldest) keeps the name, the
    // later ones are counted apart (for "halvo-bonjour", the DNS-SD client's own thread).
    const bool later = seen[thread.name]++ > 0;
    by_thread[later ? thread.name + " (later threads)" : thread.name] += double(switches) / seconds;
  }
  ordered_json out;
  out["seconds"] = seconds;
  out["wakeups_per_second"] = double(wakeups) / seconds;
  out["cpu_percent"] = cpu * 100 / seconds;
  out["threads"] = after.size();
  out["rss_kib"] = process_memory(pid).rss_kib;
  out["children_kib"] = children_memory(pid);
  out["wakeups_by_thread"] = by_thread;
  out["load"] = {load_before, load_average()};
  return out;
}

struct Mode {
  const char* name;
  Interface interface;
  bool phone;
};

ordered_json run_mode(const std::filesystem::path& program, const Mode& mode, milliseconds duration,
                      const std::string& client_id, const std::string& token) {
  AgentProcess agent(program, client_id, token, mode.interface);
  std::unique_ptr<PipelinedPhone> phone;
  if (mode.phone) {
    phone::Messages m;
    phone = std::make_unique<PipelinedPhone>(agent.port(), protocol::encode(m.hello(client_id, "Bench", token)), true);
  }
  const auto started = std::chrono::steady_clock::now();
  bool announced = false;
  const auto log = agent.data_dir() / "halvo.log";
  while (!(announced = testing::read_text(log).find(kAnnounced) != std::string::npos) &&
         std::chrono::steady_clock::now() - started < kAnnounceLimit) {
    if (phone) phone->keep_alive();
    std::this_thread::sleep_for(milliseconds(500));
  }
  std::this_thread::sleep_for(kSettle);
  std::function<void()> heartbeat;
  if (phone) heartbeat = [&phone] { phone->keep_alive(); };
  ordered_json sample = measure(agent.pid(), duration, heartbeat);
  sample["announced"] = announced;
  return sample;
}

}  // namespace

int idle_modes(const std::filesystem::path& program, milliseconds duration, int rounds, const std::string& client_id,
               const std::string& token) {
  const Mode modes[] = {{"headless", Interface::Headless, false},
                        {"background", Interface::Background, false},
                        {"window", Interface::Window, false},
                        {"phone_idle", Interface::Background, true}};
  ordered_json doc;
  doc["seconds_per_run"] = std::chrono::duration<double>(duration).count();
  for (int round = 0; round < rounds; ++round) {
    for (const Mode& mode : modes) {
      ordered_json sample = run_mode(program, mode, duration, client_id, token);
      std::cerr << "idle " << mode.name << " round " << round << ": " << sample.dump() << "\n";
      doc["modes"][mode.name].push_back(sample);
    }
  }
  std::cout << doc.dump(2) << std::endl;
  return 0;
}

}  // namespace halvo::bench
