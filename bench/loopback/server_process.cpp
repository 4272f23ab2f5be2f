/*
 * Starts a server as a child process, learns its port and token from the first line it prints, and
 * stops it by closing its standard input. The constructor blocks until that line or end of file
 * arrives, and the destructor gives the child about five seconds before killing it. The measuring
 * functions work on any pid and read /proc afresh at each call, so they keep no state.
 */
#include "loopback/server_process.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace halvo::bench {
namespace {

// Also ends at end of file or on a read error, so a child that exits silently yields an empty
// line, which the constructor rejects.
std::string read_line(int fd) {
  std::string line;
  char c = 0;
  while (::read(fd, &c, 1) == 1 && c != '\n') line.push_back(c);
  return line;
}

std::uint64_t status_kib(pid_t pid, const std::string& key) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    // The colon keeps a key from matching a longer name that begins with it. stoull skips the
    // padding and stops before the unit; a missing key or unreadable file gives 0.
    if (line.rfind(key + ":", 0) == 0) return std::stoull(line.substr(key.size() + 1));
  }
  return 0;
}

}  // namespace

ServerProcess::ServerProcess(const std::filesystem::path& program, const std::string& mode, unsigned threads,
                             const std::string& display) {
  const std::string thread_arg = std::to_string(threads);
  int in[2];
  int out[2];
  if (::pipe(in) != 0 || ::pipe(out) != 0) throw std::runtime_error("pipe failed");
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  // The child must drop its copy of in[1] as well: while it held a write end of its own standard
  // input, it would never see end of file there.
  if (pid_ == 0) {
    ::dup2(in[0], STDIN_FILENO);
    ::dup2(out[1], STDOUT_FILENO);
    ::close(in[0]);
    ::close(in[1]);
    ::close(out[0]);
    ::close(out[1]);
    if (!display.empty()) ::setenv("DISPLAY", display.c_str(), 1);
    // execl returns only on failure. The child then leaves through _exit, which skips the parent's
    // exit handlers, and the closed pipe ends the parent's read.
    if (threads == 0) {
      ::execl(program.c_str(), program.c_str(), mode.c_str(), static_cast<char*>(nullptr));
    } else {
      ::execl(program.c_str(), program.c_str(), mode.c_str(), thread_arg.c_str(), static_cast<char*>(nullptr));
    }
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  to_child_ = in[1];
  // The read end is closed after this one line, so anything the child prints to standard output
  // later finds no reader.
  std::istringstream first(read_line(out[0]));
  ::close(out[0]);
  unsigned port = 0;
  // The range is checked on the wider type, since a cast alone would turn 70000 into 4464.
  if (!(first >> port >> token_) || port == 0 || port > 65535) {
    throw std::runtime_error(program.string() + " " + mode + " did not start");
  }
  port_ = static_cast<std::uint16_t>(port);
}

ServerProcess::~ServerProcess() {
  // Must come before the wait, because end of file on standard input is the child's signal to
  // stop.
  if (to_child_ >= 0) ::close(to_child_);
  if (pid_ <= 0) return;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  int status = 0;
  // WNOHANG returns 0 while the child still runs; any other result means it was reaped or can't be
  // waited for, and ends the loop.
  while (::waitpid(pid_, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

Memory process_memory(pid_t pid) { return {status_kib(pid, "VmRSS"), status_kib(pid, "VmHWM")}; }

std::map<std::string, std::uint64_t> resident_by_file(pid_t pid) {
  std::ifstream smaps("/proc/" + std::to_string(pid) + "/smaps");
  std::map<std::string, std::uint64_t> sums;
  std::string line;
  std::string mapping = "[anon]";
  while (std::getline(smaps, line)) {
    if (line.rfind("Rss:", 0) == 0) {
      // A file usually has several mappings, so their sizes are added up under one path.
      sums[mapping] += std::stoull(line.substr(4));
    } else if (!line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) && line.find('-') < 17) {
      // A mapping's header: range, perms, offset, device, inode, then the path, if any.
      std::istringstream fields(line);
      std::string skip, path;
      for (int i = 0; i < 5; ++i) fields >> skip;
      std::getline(fields >> std::ws, path);
      // Names in brackets, such as [heap] and [stack], are counted together with unnamed mappings.
      mapping = path.empty() || path[0] == '[' ? "[anon]" : path;
    }
  }
  return sums;
}

double process_cpu_seconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The command name may hold spaces; the fields after it are counted from its closing parenthesis.
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  unsigned long long utime = 0;
  unsigned long long stime = 0;
  // The first field after the name is number 3, the state; 14 and 15 are user and system time in
  // clock ticks. With 100 ticks per second, 250 and 50 give 3.0 seconds.
  for (int index = 3; fields >> field; ++index) {
    if (index == 14) utime = std::stoull(field);
    if (index == 15) {
      stime = std::stoull(field);
      break;
    }
  }
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

}  // namespace halvo::bench
