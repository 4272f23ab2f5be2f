#pragma once
// One benchmark server in a child process: started with a pipe on each side, told to stop by closing
// its standard input, and observed through /proc for its memory and processor time.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

namespace halvo::bench {

struct Memory {
  std::uint64_t rss_kib = 0;   // VmRSS: resident now
  std::uint64_t peak_kib = 0;  // VmHWM: the most ever resident
};

// What /proc says of any process of ours.
Memory process_memory(pid_t pid);
// Resident KiB by where it lies: "[anon]" for memory of the process's own, otherwise the mapped file.
std::map<std::string, std::uint64_t> resident_by_file(pid_t pid);
// User plus system time the process has used so far, in seconds.
double process_cpu_seconds(pid_t pid);

class ServerProcess {
 public:
  // Runs `program mode [threads]` (threads 0: the program's default), on X display `display` when
  // one is given, and reads the "<port> <token>" line it prints. Throws when it does not start.
  ServerProcess(const std::filesystem::path& program, const std::string& mode, unsigned threads = 0,
                const std::string& display = {});
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  std::uint16_t port() const { return port_; }
  const std::string& token() const { return token_; }

  Memory memory() const { return process_memory(pid_); }
  double cpu_seconds() const { return process_cpu_seconds(pid_); }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int to_child_ = -1;
  std::uint16_t port_ = 0;
  std::string token_;
};

}  // namespace halvo::bench
